#include "updater/installer_download.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "loopback_server.h"
#include "support/temp_dir.h"
#include "updater/download_address.h"

namespace zantrel::updater {
namespace {

namespace fs = std::filesystem;

std::string pattern_bytes(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 251);
    return bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

constexpr std::size_t kStepPiece = 1000;
constexpr int kStepPieces = 3;

class InstallerDownloadTest : public ::testing::Test {
protected:
    const std::string installer = pattern_bytes(200 * 1024, 'a');

    void SetUp() override {
        auto& routes = server.routes();
        // Anything off the release server's path must never be asked for.
        routes.Get("/(?!zantrel/releases/).*", [this](const httplib::Request&, httplib::Response& res) {
            ++off_base_requests;
            res.set_content("not an installer", "application/octet-stream");
        });
        routes.Get("/zantrel/releases/Installer.dmg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(installer, "application/octet-stream");
        });
        routes.Get("/zantrel/releases/get", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("by query", "application/octet-stream");
        });
        routes.Get("/zantrel/releases/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("folder answer", "application/octet-stream");
        });
        routes.Get("/zantrel/releases/Zantrel 1\\.4\\.AppImage", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("named with blanks", "application/octet-stream");
        });
        routes.Get("/zantrel/releases/empty.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "application/octet-stream");
        });
        routes.Get("/zantrel/releases/chunked.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                    if (offset >= installer.size()) {
                        sink.done();
                        return true;
                    }
                    sink.write(installer.data() + offset, std::min<std::size_t>(7000, installer.size() - offset));
                    return true;
                });
        });
        routes.Get("/zantrel/releases/broken.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(installer.size(), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= installer.size() / 2) return false;  // the connection drops
                                         sink.write(installer.data() + offset, 10000);
                                         return true;
                                     });
        });
        routes.Get("/zantrel/releases/moved.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/zantrel/releases/Installer.dmg");
        });
        // /hop/N redirects N + 1 times before it reaches the installer.
        routes.Get("/zantrel/releases/hop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            int left = std::stoi(req.matches[1]);
            res.set_redirect(left == 0 ? "/zantrel/releases/Installer.dmg"
                                       : "/zantrel/releases/hop/" + std::to_string(left - 1));
        });
        routes.Get("/zantrel/releases/to-network.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(network.url("/files/Installer.dmg"), 307);
        });
        routes.Get("/zantrel/releases/to-file.bin",
                   [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
        routes.Get("/zantrel/releases/to-ftp.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ftp://127.0.0.1/Installer.dmg", 301);
        });
        // Sends without end and announces no length.
        routes.Get("/zantrel/releases/endless.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                sink.write(installer.data(), 64 * 1024);
                return !ending_flag;
            });
        });
        routes.Get("/zantrel/releases/huge.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(std::size_t{1} << 40, "application/octet-stream",
                                     [this](size_t, size_t, httplib::DataSink& sink) {
                                         sink.write(installer.data(), 64 * 1024);
                                         return !ending_flag;
                                     });
        });
        routes.Get("/zantrel/releases/versioned.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(++versioned_requests == 1 ? std::string(5000, 'x') : std::string("second"),
                            "application/octet-stream");
        });
        // Sends each piece only once the client has reported the previous one.
        routes.Get("/zantrel/releases/stepped.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                    std::unique_lock lock(step_mutex);
                    if (!step_reported.wait_for(lock, std::chrono::seconds(30), [&] { return step_seen == offset; }))
                        return false;
                    if (offset == kStepPiece * kStepPieces) {
                        sink.done();
                        return true;
                    }
                    std::string piece(kStepPiece, static_cast<char>('0' + offset / kStepPiece));
                    sink.write(piece.data(), piece.size());
                    return true;
                });
        });
        // Announces the whole installer, sends a first piece, then nothing more
        // until the test ends.
        routes.Get("/zantrel/releases/stalled.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(installer.size(), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write(installer.data(), 10000);
                                             return true;
                                         }
                                         std::unique_lock lock(step_mutex);
                                         step_reported.wait_for(lock, std::chrono::seconds(20), [&] { return ending; });
                                         return false;
                                     });
        });
        network.routes().Get("/files/Installer.dmg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(installer, "application/octet-stream");
        });
        network.start();
        server.start();
    }

    void TearDown() override {
        ending_flag = true;
        {
            std::lock_guard lock(step_mutex);
            ending = true;
        }
        step_reported.notify_all();
    }

    struct Outcome {
        Result<std::string> result = fail("not run");
        std::vector<DownloadProgress> events;
        std::vector<fs::path> opened;
    };

    Outcome download(const std::string& url, Result<void> opener_answer = {}, const ProgressSink& also = {},
                     std::uint64_t size_limit = kInstallerSizeLimit, const fs::path& temp_root = {}) {
        Outcome outcome;
        auto record = [&](const DownloadProgress& progress) {
            outcome.events.push_back(progress);
            if (also) also(progress);
        };
        auto open = [&](const fs::path& path) -> Result<void> {
            outcome.opened.push_back(path);
            return opener_answer;
        };
        outcome.result =
            download_installer(server.url("/zantrel/releases"), url, temp_root.empty() ? root.path() : temp_root,
                               record, open, control, size_limit);
        return outcome;
    }

    fs::path folder() const { return root.path() / "zantrel-updates"; }

    std::atomic<bool> quitting{false};
    net::HttpControl control{net::HttpLimits{std::chrono::milliseconds(2000), std::chrono::seconds(2), std::nullopt},
                             &quitting};

    fixtures::TempDir root;
    std::atomic<int> off_base_requests{0};
    std::atomic<int> versioned_requests{0};
    std::mutex step_mutex;
    std::condition_variable step_reported;
    std::uint64_t step_seen = 0;
    bool ending = false;
    std::atomic<bool> ending_flag{false};
    // Another origin, as a download network behind the release server is.
    testing::LoopbackServer network;
    testing::LoopbackServer server;  // last: stops before the state its handlers use
};

TEST_F(InstallerDownloadTest, SavesUnderTheAddressNameWithProgressAndOpensIt) {
    struct Case {
        const char* path;
        const char* file_name;
        std::string body;
        bool announces_length;
    };
    const Case cases[] = {
        {"/zantrel/releases/Installer.dmg", "Installer.dmg", installer, true},
        {"/zantrel/releases/chunked.bin", "chunked.bin", installer, false},
        {"/zantrel/releases/get?file=x", "get?file=x", "by query", true},
        {"/zantrel/releases/", "Zantrel-update", "folder answer", true},
        {"/zantrel/releases/Zantrel 1.4.AppImage", "Zantrel 1.4.AppImage", "named with blanks", true},
        {"/zantrel/releases/empty.bin", "empty.bin", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto outcome = download(server.url(c.path));
        ASSERT_TRUE(outcome.result.ok()) << outcome.result.error();
        const fs::path saved = folder() / c.file_name;
        EXPECT_EQ(*outcome.result, saved.string());
        EXPECT_EQ(read_file(saved), c.body);
        EXPECT_EQ(outcome.opened, std::vector<fs::path>{saved});

        // One event per piece written, none before the first byte.
        const std::uint64_t size = c.body.size();
        const std::uint64_t total = c.announces_length ? size : 0;
        if (size == 0) {
            EXPECT_TRUE(outcome.events.empty());
        }
        std::uint64_t previous = 0;
        for (const auto& event : outcome.events) {
            EXPECT_GT(event.downloadedBytes, previous);
            EXPECT_EQ(event.totalBytes, total);
            EXPECT_EQ(event.percent, total ? static_cast<double>(event.downloadedBytes) / total * 100.0 : 0.0);
            previous = event.downloadedBytes;
        }
        if (size > 0) {
            ASSERT_FALSE(outcome.events.empty());
            EXPECT_EQ(outcome.events.back().downloadedBytes, size);
            EXPECT_EQ(outcome.events.back().percent, total ? 100.0 : 0.0);
        }
        // The large body arrives in several pieces, each reported on its own.
        if (size == installer.size()) {
            EXPECT_GT(outcome.events.size(), 1u);
        }
    }
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(InstallerDownloadTest, ReportsEachPieceAfterWritingItAndBeforeTheNextArrives) {
    const fs::path saved = folder() / "stepped.bin";
    auto outcome = download(server.url("/zantrel/releases/stepped.bin"), {}, [&](const DownloadProgress& progress) {
        // The piece is already in the file when its event is sent.
        EXPECT_EQ(fs::file_size(saved), progress.downloadedBytes);
        std::lock_guard lock(step_mutex);
        step_seen = progress.downloadedBytes;
        step_reported.notify_all();
    });
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.error();
    EXPECT_EQ(read_file(saved),
              std::string(kStepPiece, '0') + std::string(kStepPiece, '1') + std::string(kStepPiece, '2'));
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.events.back().downloadedBytes, kStepPiece * kStepPieces);
}

TEST_F(InstallerDownloadTest, FailuresBeforeTheBodyLeaveNothingBehind) {
    testing::RefusingPort nobody;
    struct Case {
        std::string url;
        std::string message;
    };
    const Case cases[] = {
        {server.url("/zantrel/releases/missing.dmg"), "Download failed: HTTP 404 Not Found"},
        {server.url("/zantrel/releases/hop/5"), "Download failed: too many redirects (more than 5)"},
        {server.url("/zantrel/releases/to-file.bin"),
         "Download failed: refused a redirect to an address that is not http or https"},
        {server.url("/zantrel/releases/to-ftp.bin"),
         "Download failed: refused a redirect to an address that is not http or https"},
        {server.url("/zantrel/releases/huge.bin"), "Download failed: the installer is larger than 512 MiB"},
        {nobody.url("/zantrel/releases/Installer.dmg"), "Download failed: "},
        // Anything off the release server is refused before a request is sent.
        {server.url("/elsewhere/Installer.dmg"), "Download failed: "},
        {server.url("/zantrel/releases/../Installer.dmg"), "Download failed: "},
        {"file:///etc/passwd", "Download failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto outcome = download(c.url);
        ASSERT_FALSE(outcome.result.ok());
        EXPECT_EQ(outcome.result.error().substr(0, c.message.size()), c.message) << outcome.result.error();
        EXPECT_GT(outcome.result.error().size(), std::string("Download failed: ").size());
        EXPECT_EQ(off_base_requests, 0);
        EXPECT_FALSE(fs::exists(folder()));
        EXPECT_TRUE(outcome.events.empty());
        EXPECT_TRUE(outcome.opened.empty());
    }
}

TEST_F(InstallerDownloadTest, BrokenBodyKeepsThePartialFile) {
    auto outcome = download(server.url("/zantrel/releases/broken.bin"));
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(outcome.result.error().rfind("Download stream error: ", 0), 0u) << outcome.result.error();
    const fs::path saved = folder() / "broken.bin";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(read_file(saved), installer.substr(0, fs::file_size(saved)));
    EXPECT_LT(fs::file_size(saved), installer.size());
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.events.back().downloadedBytes, fs::file_size(saved));
    EXPECT_TRUE(outcome.opened.empty());
}

// The release-server rule holds for the address asked for; a redirect from it
// may lead elsewhere, and the file keeps the asked address's name.
TEST_F(InstallerDownloadTest, FollowsRedirectsUnderTheAskedAddressName) {
    for (const char* name : {"moved.bin", "hop/4", "to-network.bin"}) {
        SCOPED_TRACE(name);
        auto outcome = download(server.url(std::string("/zantrel/releases/") + name));
        ASSERT_TRUE(outcome.result.ok()) << outcome.result.error();
        const fs::path saved = folder() / download_file_name(name);
        EXPECT_EQ(*outcome.result, saved.string());
        EXPECT_EQ(read_file(saved), installer);
        EXPECT_EQ(outcome.opened, std::vector<fs::path>{saved});
        ASSERT_FALSE(outcome.events.empty());
        EXPECT_EQ(outcome.events.back().totalBytes, installer.size());
    }
    EXPECT_EQ(off_base_requests, 0);
}

// A body without end stops at the bound and leaves no file behind, whether
// the bound is the most an installer may be or the space left on the disk.
TEST_F(InstallerDownloadTest, AnEndlessBodyStopsAtItsBoundAndLeavesNothing) {
    auto outcome = download(server.url("/zantrel/releases/endless.bin"), {}, {}, 1024 * 1024);
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(outcome.result.error(), "Download stream error: the body is longer than 1 MiB");
    EXPECT_FALSE(fs::exists(folder() / "endless.bin"));
    EXPECT_TRUE(outcome.opened.empty());

    // A small file system of its own (root may mount one; others skip).
    const fs::path small = root.path() / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    outcome = download(server.url("/zantrel/releases/endless.bin"), {}, {}, kInstallerSizeLimit, small);
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(outcome.result.error(), "Write error: No space left on device (os error 28)");
    EXPECT_FALSE(fs::exists(small / "zantrel-updates" / "endless.bin"));
    EXPECT_TRUE(outcome.opened.empty());
}

TEST_F(InstallerDownloadTest, SecondDownloadReplacesTheFirst) {
    ASSERT_TRUE(download(server.url("/zantrel/releases/versioned.bin")).result.ok());
    ASSERT_TRUE(download(server.url("/zantrel/releases/versioned.bin")).result.ok());
    EXPECT_EQ(read_file(folder() / "versioned.bin"), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(InstallerDownloadTest, OpenerFailureKeepsTheCompleteFile) {
    auto outcome = download(server.url("/zantrel/releases/Installer.dmg"), fail("No such file or directory"));
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(outcome.result.error(), "Failed to open DMG: No such file or directory");
    EXPECT_EQ(read_file(folder() / "Installer.dmg"), installer);
}

TEST_F(InstallerDownloadTest, RefusesADownloadFolderOthersCouldTamperWith) {
    const fs::path decoy = root.path() / "decoy";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string message;
    };
    const Case cases[] = {
        {"folder is a link", [&] { fs::create_directory_symlink(decoy, folder()); },
         "Failed to create temp dir: " + folder().string() + " is not a folder (or is a symbolic link)"},
        {"folder open to all",
         [&] {
             fs::create_directory(folder());
             fs::permissions(folder(), fs::perms::all);
         },
         "Failed to create temp dir: " + folder().string() + " is writable by other users"},
        {"file is a link",
         [&] {
             fs::create_directory(folder());
             fs::create_symlink(decoy / "Installer.dmg", folder() / "Installer.dmg");
         },
         "Failed to create file: Too many levels of symbolic links (os error 40)"},
        {"file is a pipe",
         [&] {
             fs::create_directory(folder());
             ASSERT_EQ(::mkfifo((folder() / "Installer.dmg").c_str(), 0600), 0);
         },
         "Failed to create file: No such device or address (os error 6)"},
        {"folder of another user",
         [&] {
             fs::create_directory(folder());
             if (::geteuid() != 0 || ::chown(folder().c_str(), 65534, 65534) != 0) GTEST_SKIP();
         },
         "Failed to create temp dir: " + folder().string() + " belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::remove_all(decoy);
        fs::create_directory(decoy);
        std::ofstream(decoy / "Installer.dmg") << "keep";
        c.prepare();
        if (IsSkipped()) continue;
        auto outcome = download(server.url("/zantrel/releases/Installer.dmg"));
        ASSERT_FALSE(outcome.result.ok());
        EXPECT_EQ(outcome.result.error(), c.message);
        EXPECT_EQ(read_file(decoy / "Installer.dmg"), "keep");
        EXPECT_TRUE(outcome.opened.empty());
    }
}

TEST_F(InstallerDownloadTest, ReportsTheSystemsErrorWithItsNumber) {
    fs::create_directories(folder() / "Installer.dmg");
    fs::permissions(folder(), fs::perms::owner_all);
    auto outcome = download(server.url("/zantrel/releases/Installer.dmg"));
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(outcome.result.error(), "Failed to create file: Is a directory (os error 21)");
}

TEST_F(InstallerDownloadTest, ReportsAFolderThatCannotBeMade) {
    std::ofstream(root.path() / "not-a-folder") << "x";
    auto outcome = download_installer(
        server.url("/zantrel/releases"), server.url("/zantrel/releases/Installer.dmg"), root.path() / "not-a-folder",
        {}, [](const fs::path&) -> Result<void> { return {}; }, control);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().rfind("Failed to create temp dir: ", 0), 0u) << outcome.error();
}

TEST_F(InstallerDownloadTest, AStalledBodyEndsAtTheStallLimit) {
    const auto started = std::chrono::steady_clock::now();
    auto outcome = download(server.url("/zantrel/releases/stalled.bin"));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(outcome.result.error().rfind("Download stream error: ", 0), 0u) << outcome.result.error();
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(outcome.opened.empty());
}

// Quitting sets the flag while the body trickles: the transfer ends within a
// second or two, the half file is gone and nothing is opened.
TEST_F(InstallerDownloadTest, QuittingEndsTheDownloadAndLeavesNoHalfFile) {
    control.limits.stall = std::chrono::seconds(60);
    std::chrono::steady_clock::time_point quit_at;
    auto quit_after_first_piece = [&](const DownloadProgress&) {
        if (quitting.exchange(true)) return;
        quit_at = std::chrono::steady_clock::now();
    };
    auto outcome = download(server.url("/zantrel/releases/stalled.bin"), {}, quit_after_first_piece);
    const auto took = std::chrono::steady_clock::now() - quit_at;
    ASSERT_FALSE(outcome.result.ok());
    EXPECT_EQ(outcome.result.error(), "Download failed: the application is closing");
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_FALSE(fs::exists(folder() / "stalled.bin"));
    EXPECT_TRUE(outcome.opened.empty());

    // A download asked for while quitting sends nothing at all.
    auto late = download(server.url("/zantrel/releases/Installer.dmg"));
    EXPECT_EQ(late.result.error(), "Download failed: the application is closing");
    EXPECT_FALSE(fs::exists(folder() / "Installer.dmg"));
}

}  // namespace
}  // namespace zantrel::updater
