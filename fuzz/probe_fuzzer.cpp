// The analysis of a dropped PDF: any bytes give a record or an error message.
#include "engine/analysis/probe.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto meta = zantrel::pdf::probe(zantrel::fuzz::in_memory_file(zantrel::fuzz::bytes_of(data, size)));
    if (meta && (meta->textPageCount > meta->pageCount || meta->lossyImageRatio < 0 || meta->lossyImageRatio > 1)) {
        std::abort();
    }
    return 0;
}
