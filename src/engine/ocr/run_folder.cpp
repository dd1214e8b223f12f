/*
 * Creates and removes the per-run folders under a shared root, using advisory flock locks. create
 * takes an exclusive lock on the root itself, then sweeps each run- folder whose lock can be taken
 * at once. It makes a fresh run- folder with mkdtemp, opens it through open_ocr_folder and locks
 * it through the kept descriptor. The root lock is released when create returns. The destructor
 * removes the run's folder, closes its descriptor and then tries to remove the root, which only
 * succeeds once the root is empty.
 */
#include "engine/ocr/run_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "common/os_error.h"
#include "engine/ocr/private_folder.h"

namespace zantrel::pdf::ocr {

namespace fs = std::filesystem;

namespace {

// Shared by the mkdtemp pattern and the sweep's name filter.
constexpr const char* kRunPrefix = "run-";

// A folder open for its lock; -1 when it cannot be opened.
int open_folder(const fs::path& folder) {
    // O_DIRECTORY refuses a non-folder and O_NOFOLLOW a link, so only real folders are locked or
    // swept.
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Holds the lock on `root` while runs are made and swept, so that a sweep never
// meets a folder whose run has not locked it yet.
class RootLock {
public:
    explicit RootLock(const fs::path& root) : fd_(open_folder(root)) {
        if (fd_ >= 0) {
            // Waits for the lock, retrying only when a signal interrupts the wait.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
        }
    }
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;
    // Closing the descriptor releases the lock.
    ~RootLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_;
};

void sweep_ended_runs(const fs::path& root) {
    std::error_code error;
    // A root that cannot be listed gives no entries.
    for (const auto& entry : fs::directory_iterator(root, error)) {
        if (!entry.path().filename().string().starts_with(kRunPrefix)) continue;
        const int fd = open_folder(entry.path());
        if (fd < 0) continue;
        std::error_code ignored;
        // A live run holds its folder's lock, so the non-blocking attempt fails and that folder
        // stays; success means its owner has ended, and the folder is removed while this
        // descriptor holds the lock.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) fs::remove_all(entry.path(), ignored);
        ::close(fd);
    }
}

}  // namespace

Result<RunFolder> RunFolder::create(const fs::path& root) {
    const RootLock held(root);
    sweep_ended_runs(root);
    std::string pattern = (root / (std::string(kRunPrefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X's in pattern with a unique suffix and creates the folder with
    // mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
    auto folder = open_ocr_folder(pattern);
    Result<void> locked = folder ? Result<void>() : fail(folder.error());
    // The lock is taken on the descriptor kept by PrivateFolder, so it lasts exactly as long as
    // folder_ in the returned RunFolder.
    if (folder && ::flock(folder->fd(), LOCK_EX | LOCK_NB) != 0) locked = fail(os_error_text(errno));
    if (!locked) {
        std::error_code ignored;
        // A folder made but not opened or locked is removed again; fs::remove only deletes an
        // empty folder, which a freshly made one is.
        fs::remove(pattern, ignored);
        return fail(locked.error());
    }
    return RunFolder(root, std::move(*folder));
}

// The moved-from object's folder_ becomes empty, so its destructor removes nothing.
RunFolder::RunFolder(RunFolder&& other) noexcept
    : root_(std::move(other.root_)), folder_(std::exchange(other.folder_, std::nullopt)) {}

RunFolder::~RunFolder() {
    if (!folder_) return;
    std::error_code ignored;
    fs::remove_all(folder_->path(), ignored);
    // Closing the descriptor releases the lock before the root removal is tried; that removal
    // fails, ignored, while other runs' folders remain.
    folder_.reset();
    fs::remove(root_, ignored);
}

}  // namespace zantrel::pdf::ocr
