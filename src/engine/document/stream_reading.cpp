#include "engine/document/stream_reading.h"

#include <algorithm>
#include <exception>
#include <string>

#include <qpdf/Pipeline.hh>

#include "common/checked_size.h"

namespace zantrel::pdf {

namespace {

// Thrown through qpdf to end a reading early.
struct ReadingEnded : std::exception {
    const char* what() const noexcept override { return "stream reading ended"; }
};

class PieceSink : public Pipeline {
public:
    PieceSink(std::uint64_t limit, const std::function<bool(std::string_view)>& read)
        : Pipeline("bounded stream reading", nullptr), limit_(limit), read_(read) {}

    void write(unsigned char const* data, size_t length) override {
        if (outcome_ != StreamReading::Finished) throw ReadingEnded();
        const std::uint64_t take = std::min<std::uint64_t>(length, limit_ - passed_);
        if (take > 0 && !read_(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(take)))) {
            outcome_ = StreamReading::Stopped;
            throw ReadingEnded();
        }
        passed_ += take;
        if (take < length) {
            outcome_ = StreamReading::OverLimit;
            throw ReadingEnded();
        }
    }
    void finish() override {}

    StreamReading outcome() const { return outcome_; }

private:
    std::uint64_t limit_;
    std::uint64_t passed_ = 0;
    const std::function<bool(std::string_view)>& read_;
    StreamReading outcome_ = StreamReading::Finished;
};

bool is_generalized_filter(const std::string& name) {
    for (const char* known :
         {"/FlateDecode", "/Fl", "/LZWDecode", "/LZW", "/ASCII85Decode", "/A85", "/ASCIIHexDecode", "/AHx"}) {
        if (name == known) return true;
    }
    return false;
}

}  // namespace

StreamReading read_decoded_stream(QPDFObjectHandle stream, std::uint64_t limit,
                                  const std::function<bool(std::string_view)>& read) {
    PieceSink sink(limit, read);
    bool decoded = false;
    try {
        bool attempted = false;
        decoded = stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_generalized, true, false);
    } catch (const std::exception&) {
        decoded = false;
    }
    // qpdf may swallow the exception that ended the reading; the sink knows why it ended.
    if (sink.outcome() != StreamReading::Finished) return sink.outcome();
    return decoded ? StreamReading::Finished : StreamReading::NotDecodable;
}

bool may_decode_past(QPDFObjectHandle stream, std::uint64_t limit) {
    QPDFObjectHandle dictionary = stream.getDict();
    QPDFObjectHandle filter = dictionary.getKey("/Filter");
    std::uint64_t growth = 1;
    auto count = [&](QPDFObjectHandle name) {
        if (!name.isName() || !is_generalized_filter(name.getName())) return false;
        growth = checked_product({growth, 4096}).value_or(UINT64_MAX);
        return true;
    };
    if (filter.isArray()) {
        for (auto& item : filter.aitems()) {
            if (!count(item)) return false;
        }
    } else if (!filter.isNull() && !count(filter)) {
        return false;
    }
    if (growth == 1) return false;
    QPDFObjectHandle length = dictionary.getKey("/Length");
    if (!length.isInteger() || length.getIntValue() < 0) return true;
    return !product_within({static_cast<std::uint64_t>(length.getIntValue()), growth}, limit);
}

Result<void> check_decoded_sizes(QPDF& document, std::uint64_t limit, bool metadata_only) {
    for (QPDFObjectHandle& object : document.getAllObjects()) {
        if (!object.isStream()) continue;
        if (metadata_only && !object.getDict().getKey("/Type").isNameAndEquals("/Metadata")) continue;
        if (!may_decode_past(object, limit)) continue;
        if (read_decoded_stream(object, limit, [](std::string_view) { return true; }) == StreamReading::OverLimit) {
            return fail("the data of stream " + object.unparse() + " decodes to more than " + std::to_string(limit) +
                        " bytes");
        }
    }
    return {};
}

}  // namespace zantrel::pdf
