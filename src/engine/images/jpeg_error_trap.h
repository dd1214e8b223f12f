// libjpeg reports errors by calling back; the callback here jumps back to the
// call that was guarded, with the library's own message.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace zantrel::pdf {

struct JpegErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void jump_on_jpeg_error(j_common_ptr codec) {
    auto* trap = reinterpret_cast<JpegErrorTrap*>(codec->err);
    (*codec->err->format_message)(codec, trap->message);
    std::longjmp(trap->jump, 1);
}

// Warnings end the call as errors do; trace messages are dropped.
inline void jump_on_jpeg_warning(j_common_ptr codec, int level) {
    if (level < 0) jump_on_jpeg_error(codec);
}

// The codec's errors go to the trap.
inline jpeg_error_mgr* trapping_errors(JpegErrorTrap& trap) {
    jpeg_error_mgr* manager = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = jump_on_jpeg_error;
    return manager;
}

// Runs calls into the library; false, with the trap's message, when one signalled
// an error. Only plain C objects may live in `call`'s frame, which a jump leaves.
template <class Call>
bool guarded_jpeg_call(JpegErrorTrap& trap, const Call& call) {
    if (setjmp(trap.jump) != 0) return false;
    call();
    return true;
}

}  // namespace zantrel::pdf
