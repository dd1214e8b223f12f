// What the page hears of a drag of files, as GTK reports the drag's steps.
#include <gtest/gtest.h>

#include "host/services/drag_drop.h"
#include "host/services/file_filter.h"

namespace zantrel::host {
namespace {

// Records every payload the tracker emits, in order; types() lists their "type" fields for
// sequence checks. events is declared before tracker, so it is already constructed when the
// tracker's callback can first push to it.
struct Recorded {
    std::vector<nlohmann::json> events;
    DragDropTracker tracker{[this](const nlohmann::json& payload) { events.push_back(payload); }};
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& event : events) out.push_back(event["type"]);
        return out;
    }
};

// The two paths that paths_of_uri_list must yield from the file URIs used below: one with a space,
// and one with non-ASCII letters and an uppercase extension.
const std::vector<std::string> kTwo = {"/home/u/a b.pdf", "/home/u/Ünïcode.PDF"};

// The first motion returns true, telling the caller to request the paths, and later motions return
// false. Nothing is emitted until the paths arrive. enter then uses the latest position, (11, 21),
// the next motion becomes over, and dropped returns false because the paths are already known. It
// emits drop and ends the drag.
TEST(DragDrop, EnterOverDropCarryPathsAndPositions) {
    Recorded drag;
    EXPECT_TRUE(drag.tracker.motion(10, 20)) << "the paths must be asked for";
    EXPECT_FALSE(drag.tracker.motion(11, 21)) << "asked once only";
    EXPECT_TRUE(drag.events.empty());
    drag.tracker.paths_received(kTwo);
    drag.tracker.motion(30, 40);
    EXPECT_FALSE(drag.tracker.dropped(50, 60));
    ASSERT_EQ(drag.types(), (std::vector<std::string>{"enter", "over", "drop"}));
    EXPECT_EQ(drag.events[0]["paths"], kTwo);
    EXPECT_EQ(drag.events[0]["position"], (nlohmann::json{{"x", 11.0}, {"y", 21.0}}));
    EXPECT_EQ(drag.events[1], (nlohmann::json{{"type", "over"}, {"position", {{"x", 30.0}, {"y", 40.0}}}}));
    EXPECT_EQ(drag.events[2],
              (nlohmann::json{{"type", "drop"}, {"paths", kTwo}, {"position", {{"x", 50.0}, {"y", 60.0}}}}));
    EXPECT_FALSE(drag.tracker.active());
}

// A drop before the paths arrive returns true, meaning the paths are still needed, and emits
// nothing. Their arrival then emits enter and drop together.
TEST(DragDrop, DropBeforeThePathsArriveWaitsForThem) {
    Recorded drag;
    EXPECT_TRUE(drag.tracker.dropped(5, 6));
    EXPECT_TRUE(drag.events.empty());
    drag.tracker.paths_received(kTwo);
    ASSERT_EQ(drag.types(), (std::vector<std::string>{"enter", "drop"}));
    EXPECT_EQ(drag.events[1]["paths"], kTwo);
    // A late copy of the data finds the drag over and says nothing.
    drag.tracker.paths_received(kTwo);
    EXPECT_EQ(drag.events.size(), 2u);
}

// leave is emitted once even if left() is called twice, and the next motion again asks for paths,
// as at the start of a drag.
TEST(DragDrop, LeavingAfterEnterSaysLeaveOnce) {
    Recorded drag;
    drag.tracker.motion(1, 1);
    drag.tracker.paths_received(kTwo);
    drag.tracker.left();
    drag.tracker.left();
    EXPECT_EQ(drag.types(), (std::vector<std::string>{"enter", "leave"}));
    EXPECT_EQ(drag.events[1], (nlohmann::json{{"type", "leave"}}));
    // A new drag starts afresh.
    EXPECT_TRUE(drag.tracker.motion(2, 2));
}

// Only file: URIs are kept, with percent escapes decoded (%20 becomes a space). The web URL and
// the text that is no URI are dropped.
TEST(DragDrop, UriListGivesLocalPathsOnly) {
    EXPECT_EQ(paths_of_uri_list({"file:///home/u/a%20b.pdf", "https://example.test/x.pdf",
                                 "file:///home/u/%C3%9Cn%C3%AFcode.PDF", "not a uri"}),
              kTwo);
}

// Each letter becomes a bracket pair of its two cases, so a case-sensitive GTK glob matches any
// case. "*" passes through unchanged.
TEST(FileFilter, ExtensionsMatchInAnyCase) {
    EXPECT_EQ(any_case_pattern("pdf"), "*.[pP][dD][fF]");
    EXPECT_EQ(any_case_pattern("*"), "*");
    GtkFileFilter* filter = file_filter("PDF Files", nlohmann::json::array({"pdf"}));
    // Sinking the floating reference gives the test ownership, so the unref at the end frees the
    // filter.
    g_object_ref_sink(filter);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "PDF Files");
    for (const auto& [name, admitted] : std::vector<std::pair<const char*, bool>>{{"report.pdf", true},
                                                                                  {"REPORT.PDF", true},
                                                                                  {"mixed.PdF", true},
                                                                                  {"report.pdf.txt", false},
                                                                                  {"report.txt", false},
                                                                                  {"pdf", false}}) {
        // Only the display name is filled in, and contains says so, since the pattern filter reads
        // just that field.
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name;
        // The pattern must match the whole name, so "report.pdf.txt" and a bare "pdf" are refused.
        EXPECT_EQ(static_cast<bool>(gtk_file_filter_filter(filter, &info)), admitted) << name;
    }
    g_object_unref(filter);
}

}  // namespace
}  // namespace zantrel::host
