/*
 * Decodes a stream one filter at a time under byte limits and hands the decoded pieces to a
 * caller's function. filter_layers pairs each filter with its parameters. read_through_layers
 * builds, in a throwaway qpdf document, one stream per filter whose data comes from the layer
 * below, so qpdf's own filters do the decoding while each layer's output passes a LayerCount. All
 * counts share one Spending; ending early throws ReadingEnded through qpdf and keeps the reason in
 * the outcome. check_decoded_sizes uses a cheap upper bound, so only streams that might pass a
 * limit are decoded.
 */
#include "engine/document/stream_reading.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/Pipeline.hh>

#include "common/checked_size.h"

namespace zantrel::pdf {

namespace {

// Thrown through qpdf to end a reading early.
struct ReadingEnded : std::exception {
    const char* what() const noexcept override { return "stream reading ended"; }
};

// What one reading has spent so far, and why it ended.
struct Spending {
    DecodingBounds bounds;
    std::uint64_t total = 0;
    // Stays Finished until the first reason to stop; later reasons never replace it.
    StreamReading outcome = StreamReading::Finished;

    [[noreturn]] void end(StreamReading why) {
        if (outcome == StreamReading::Finished) outcome = why;
        throw ReadingEnded();
    }
};

// Counts what one layer hands on to the next, and stops it at the bounds.
class LayerCount : public Pipeline {
public:
    LayerCount(Spending& spending, Pipeline* next) : Pipeline("counted layer", next), spending_(spending) {}

    void write(unsigned char const* data, size_t length) override {
        // Once any stage has ended the reading, every later write throws at once, so qpdf cannot
        // push more data through.
        if (spending_.outcome != StreamReading::Finished) throw ReadingEnded();
        if (spending_.bounds.cancel && spending_.bounds.cancel->load(std::memory_order_relaxed)) {
            spending_.end(StreamReading::Cancelled);
        }
        const std::uint64_t limit = spending_.bounds.limit;
        // Each layer may hand on at most `limit` bytes, and all layers together at most twice
        // that; for example, with limit 100 and this layer at 90, a write of 20 ends as OverLimit.
        if (length > limit - produced_ || length > 2 * limit - spending_.total) {
            spending_.end(StreamReading::OverLimit);
        }
        InflationTotal* document = spending_.bounds.document;
        // The document total is shared by many readings; spent is clamped to the limit so that the
        // subtraction cannot wrap.
        if (document && length > document->limit - std::min(document->spent, document->limit)) {
            spending_.end(StreamReading::OverDocumentLimit);
        }
        produced_ += length;
        spending_.total += length;
        if (document) document->spent += length;
        getNext()->write(data, length);
    }
    void finish() override {
        if (spending_.outcome == StreamReading::Finished) getNext()->finish();
    }

private:
    Spending& spending_;
    std::uint64_t produced_ = 0;
};

class PieceSink : public Pipeline {
public:
    PieceSink(Spending& spending, const std::function<bool(std::string_view)>& read)
        : Pipeline("bounded stream reading", nullptr), spending_(spending), read_(read) {}

    void write(unsigned char const* data, size_t length) override {
        if (spending_.outcome != StreamReading::Finished) throw ReadingEnded();
        // Empty writes never reach the caller; a false answer from it ends the reading as Stopped.
        if (length > 0 && !read_(std::string_view(reinterpret_cast<const char*>(data), length))) {
            spending_.end(StreamReading::Stopped);
        }
    }
    void finish() override {}

private:
    Spending& spending_;
    const std::function<bool(std::string_view)>& read_;
};

// Hands qpdf the data of the layer below, so each layer is decoded by qpdf's
// own filter while its output passes a count.
class LayerSource : public QPDFObjectHandle::StreamDataProvider {
public:
    // Built as a provider that reports success, so a lower layer that fails makes this layer's
    // piping fail too.
    explicit LayerSource(std::function<bool(Pipeline*)> feed) : StreamDataProvider(true), feed_(std::move(feed)) {}
    bool provideStreamData(QPDFObjGen const&, Pipeline* pipeline, bool, bool) override { return feed_(pipeline); }

private:
    std::function<bool(Pipeline*)> feed_;
};

bool is_generalized_filter(const std::string& name) {
    for (const char* known :
         {"/FlateDecode", "/Fl", "/LZWDecode", "/LZW", "/ASCII85Decode", "/A85", "/ASCIIHexDecode", "/AHx"}) {
        if (name == known) return true;
    }
    return false;
}

std::uint64_t positive_entry(QPDFObjectHandle parameters, const char* key, std::uint64_t absent) {
    QPDFObjectHandle value = parameters.getKey(key);
    if (!value.isInteger()) return absent;
    return value.getIntValue() > 0 ? static_cast<std::uint64_t>(value.getIntValue()) : 0;
}

// A copy of direct parameters in the scratch document: qpdf's filters read nothing else.
QPDFObjectHandle scratch_parameters(QPDFObjectHandle parameters) {
    if (!parameters.isDictionary()) return QPDFObjectHandle::newNull();
    // Written out with references resolved and then parsed again, so the copy holds no indirect
    // objects of the original document.
    return QPDFObjectHandle::parse(parameters.unparseResolved());
}

}  // namespace

Result<std::vector<FilterLayer>> filter_layers(QPDFObjectHandle stream_dictionary) {
    QPDFObjectHandle filter = stream_dictionary.getKey("/Filter");
    std::vector<FilterLayer> layers;
    if (filter.isArray()) {
        for (auto& item : filter.aitems()) layers.push_back({item, QPDFObjectHandle::newNull()});
    } else if (!filter.isNull()) {
        layers.push_back({filter, QPDFObjectHandle::newNull()});
    }
    for (FilterLayer& layer : layers) {
        if (!layer.filter.isName()) return fail("a filter is not a name");
    }
    QPDFObjectHandle parameters = stream_dictionary.getKey("/DecodeParms");
    if (parameters.isArray() && parameters.getArrayNItems() == 0) parameters = QPDFObjectHandle::newNull();
    // For example, /Filter [/A85 /Fl] with /DecodeParms [null << /Predictor 12 >>] gives the
    // dictionary to the second layer; a lone dictionary, or null, is shared by every layer.
    if (parameters.isArray()) {
        if (parameters.getArrayNItems() != static_cast<int>(layers.size()) && !layers.empty()) {
            return fail("the decoding parameters are not one entry per filter");
        }
        for (std::size_t i = 0; i < layers.size(); ++i) {
            layers[i].parameters = parameters.getArrayItem(static_cast<int>(i));
        }
    } else {
        for (FilterLayer& layer : layers) layer.parameters = parameters;
    }
    return layers;
}

std::uint64_t predictor_row_bytes(QPDFObjectHandle parameters) {
    // Predictor 1, or none, means no rows; absent /Columns, /Colors and /BitsPerComponent count as
    // 1, 1 and 8.
    if (!parameters.isDictionary() || positive_entry(parameters, "/Predictor", 1) < 2) return 0;
    const auto bits =
        checked_product({positive_entry(parameters, "/Columns", 1), positive_entry(parameters, "/Colors", 1),
                         positive_entry(parameters, "/BitsPerComponent", 8)});
    // Bits per row are rounded up to bytes; for example, 5 columns of 3 colors at 1 bit is 15
    // bits, so 2 bytes. A product too large for 64 bits answers the largest value.
    return bits ? *bits / 8 + (*bits % 8 != 0) : UINT64_MAX;
}

StreamReading read_through_layers(QPDFObjectHandle stream, const std::vector<FilterLayer>& layers,
                                  const DecodingBounds& bounds, const std::function<bool(std::string_view)>& read) {
    Spending spending{bounds};
    PieceSink sink(spending, read);
    try {
        // One scratch stream per layer, each fed by the one below it, the
        // first by the stream's stored bytes.
        QPDF scratch;
        scratch.setSuppressWarnings(true);
        scratch.emptyPDF();
        // qpdf answers whether the data went through whole (its shorter forms answer
        // whether filtering was attempted).
        std::function<bool(Pipeline*)> feed = [&stream](Pipeline* pipeline) {
            bool filtered = false;
            return stream.pipeStreamData(pipeline, &filtered, 0, qpdf_dl_none, true, false);
        };
        for (FilterLayer layer : layers) {
            // Rows longer than kPredictorRowLimit are refused before qpdf is handed the
            // parameters.
            if (predictor_row_bytes(layer.parameters) > kPredictorRowLimit) return StreamReading::NotDecodable;
            QPDFObjectHandle copy = QPDFObjectHandle::newStream(&scratch);
            copy.replaceStreamData(std::make_shared<LayerSource>(feed),
                                   QPDFObjectHandle::newName(layer.filter.getName()),
                                   scratch_parameters(layer.parameters));
            bool decodable = false;
            // Passed no pipeline, the call is used only for `decodable`: qpdf's answer on whether
            // it can decode this filter with these parameters.
            copy.pipeStreamData(nullptr, &decodable, 0, qpdf_dl_specialized, true, false);
            if (!decodable) return StreamReading::NotDecodable;
            // The handle is captured by value so each feed keeps its own scratch stream.
            // `filtered` must be true as well as the call's answer, or the layer counts as
            // undecoded.
            feed = [&spending, copy](Pipeline* pipeline) mutable {
                LayerCount count(spending, pipeline);
                bool filtered = false;
                return copy.pipeStreamData(&count, &filtered, 0, qpdf_dl_specialized, true, false) && filtered;
            };
        }
        LayerCount count(spending, &sink);
        // A false answer after an early end is that end and not a decoding failure, so the
        // recorded outcome is kept.
        if (!feed(&count) && spending.outcome == StreamReading::Finished) return StreamReading::NotDecodable;
    } catch (const std::exception&) {
        // An exception with no recorded reason came from qpdf itself and reads as NotDecodable.
        if (spending.outcome == StreamReading::Finished) return StreamReading::NotDecodable;
    }
    return spending.outcome;
}

std::string document_inflation_failure(const InflationTotal& total) {
    return "the document's streams decode to more than " + std::to_string(total.limit) + " bytes in all";
}

StreamReading read_decoded_stream(QPDFObjectHandle stream, std::uint64_t limit,
                                  const std::function<bool(std::string_view)>& read, InflationTotal* document) {
    auto layers = filter_layers(stream.getDict());
    if (!layers) return StreamReading::NotDecodable;
    for (FilterLayer& layer : *layers) {
        // Only Flate, LZW, ASCII85 and ASCIIHex, by full or short name, are decoded; every other
        // filter answers NotDecodable.
        if (!is_generalized_filter(layer.filter.getName())) return StreamReading::NotDecodable;
    }
    return read_through_layers(stream, *layers, {.limit = limit, .document = document}, read);
}

namespace {

// The most the stream's data may decode to, from its stored length and filters
// alone (no filter expands its input more than 4096 times); 0 for data qpdf would
// not decode, the largest value when the length is not known.
std::uint64_t decoded_size_bound(QPDFObjectHandle stream) {
    QPDFObjectHandle dictionary = stream.getDict();
    QPDFObjectHandle filter = dictionary.getKey("/Filter");
    std::uint64_t growth = 1;
    auto count = [&](QPDFObjectHandle name) {
        if (!name.isName() || !is_generalized_filter(name.getName())) return false;
        // Each filter multiplies the bound by 4096, saturating at UINT64_MAX; for example, /Length
        // 1000 with two filters gives 1000 x 4096 x 4096 = 16,777,216,000.
        growth = checked_product({growth, 4096}).value_or(UINT64_MAX);
        return true;
    };
    if (filter.isArray()) {
        for (auto& item : filter.aitems()) {
            if (!count(item)) return 0;
        }
    } else if (!filter.isNull() && !count(filter)) {
        return 0;
    }
    if (growth == 1) return 0;
    QPDFObjectHandle length = dictionary.getKey("/Length");
    if (!length.isInteger() || length.getIntValue() < 0) return UINT64_MAX;
    return checked_product({static_cast<std::uint64_t>(length.getIntValue()), growth}).value_or(UINT64_MAX);
}

}  // namespace

bool may_decode_past(QPDFObjectHandle stream, std::uint64_t limit) { return decoded_size_bound(stream) > limit; }

Result<void> check_decoded_sizes(QPDF& document, std::uint64_t limit, bool metadata_only) {
    for (QPDFObjectHandle& object : document.getAllObjects()) {
        if (!object.isStream()) continue;
        if (metadata_only && !object.getDict().getKey("/Type").isNameAndEquals("/Metadata")) continue;
        if (auto layers = filter_layers(object.getDict())) {
            for (const FilterLayer& layer : *layers) {
                // Oversized predictor rows fail the whole check, even for streams small enough to
                // skip decoding.
                if (const std::uint64_t row = predictor_row_bytes(layer.parameters); row > kPredictorRowLimit) {
                    return fail("the decoding parameters of stream " + object.unparse() + " ask for rows of " +
                                std::to_string(row) + " bytes");
                }
            }
        }
        // Only streams whose bound passes the limit are decoded. Every outcome other than
        // OverLimit, NotDecodable included, lets the check go on.
        if (!may_decode_past(object, limit)) continue;
        if (read_decoded_stream(object, limit, [](std::string_view) { return true; }) == StreamReading::OverLimit) {
            return fail("the data of stream " + object.unparse() + " decodes to more than " + std::to_string(limit) +
                        " bytes");
        }
    }
    return {};
}

}  // namespace zantrel::pdf
