// The page's view of a drag of files over the window: "enter" with the paths
// once they are known, "over" while the pointer moves, "drop" with the paths,
// and "leave" when the drag goes away.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zantrel::host {

inline constexpr const char* kDragDropEvent = "zantrel://drag-drop";

// Local paths of a text/uri-list: file URIs only, in their order.
std::vector<std::string> paths_of_uri_list(const std::vector<std::string>& uris);

class DragDropTracker {
public:
    using Emit = std::function<void(const nlohmann::json& payload)>;
    explicit DragDropTracker(Emit emit);

    // The pointer moved over the view. Until the paths are known nothing is
    // sent; true then asks the caller to fetch them.
    bool motion(double x, double y);
    void paths_received(std::vector<std::string> paths);
    // The drag has really left (the caller waits briefly, since a drop is
    // announced by a leave first).
    void left();
    // The files were dropped; true asks the caller to fetch the paths first.
    bool dropped(double x, double y);
    bool active() const { return entered_ || asked_; }

private:
    nlohmann::json position() const;
    void reset();

    Emit emit_;
    std::vector<std::string> paths_;
    bool have_paths_ = false;
    bool asked_ = false;
    bool entered_ = false;
    bool dropping_ = false;
    double x_ = 0, y_ = 0;
};

}  // namespace zantrel::host
