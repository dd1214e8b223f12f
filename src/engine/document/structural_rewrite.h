// Whole-file rewrites with qpdf: the flattened copy the image presets work on,
// and the final optimized output.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "engine/document/atomic_output.h"
#include "engine/document/stored_bytes.h"

#include <qpdf/QPDFObjGen.hh>

class QPDF;

namespace zantrel::pdf {

// A document as the rewrites read it. When streams had lost their /Length to
// themselves it was read again with those entries blanked out.
struct LoadedDocument {
    // The bytes a document was read from when its cross-reference table had to
    // be rebuilt; they outlive `pdf`.
    std::string rebuilt_bytes;
    std::unique_ptr<QPDF> pdf;
    // Whether `pdf` was parsed from the input file as it stands, so that its
    // streams' offsets are offsets in that file (not a repaired or rebuilt reading).
    bool read_from_input = false;
    // The most pages a reader showed of the file; its page tree now holds them.
    std::size_t shown_pages = 0;
    std::size_t shown_pictures = 0;  // the pictures those pages show
};

// Loads the file at `path` for a rewrite: "QPDF failed to open PDF: {}" on failure.
Result<LoadedDocument> load_for_rewrite(const std::string& path);
// The same for a document already loaded from `path` with warnings suppressed.
Result<LoadedDocument> prepare_for_rewrite(std::unique_ptr<QPDF> loaded, const std::string& path);

// The flattening of a loaded document, kept in memory: the writer runs over it as
// for a file, and the answer is that file as qpdf reads it back, its objects
// under their numbers there, made from `document` without writing or parsing
// those bytes. The streams' data is read from `document`, which outlives it.
// Given the open file `document` was parsed from (`input_fd`), where each
// stream's stored bytes lie in it, by the copy's object; the long streams of
// `document` are then read from that file, `document` keeping none of their data.
struct FlattenedDocument {
    std::unique_ptr<QPDF> pdf;
    std::map<QPDFObjGen, StoredLocation> stored_locations;
};
Result<FlattenedDocument> flatten_in_memory(QPDF& document, int input_fd = -1);

// The flattening and the optimization of a loaded document into `output_path`;
// the optimization's reading back also proves that the output holds what the
// input showed, when `kept` says what that was.
Result<void> write_flattened(QPDF& document, const std::string& output_path);
Result<void> write_optimized(QPDF& document, const std::string& output_path,
                             const std::optional<ShownContent>& kept = std::nullopt);

// Object streams disabled, every stream's data kept exactly as stored.
Result<void> run_qpdf_flatten(const std::string& input_path, const std::string& output_path);
// Object streams generated, stream data compressed.
Result<void> run_qpdf_optimization(const std::string& input_path, const std::string& output_path);

}  // namespace zantrel::pdf
