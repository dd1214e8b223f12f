// The menu bar's structure and the events its own items send.
#include <gtest/gtest.h>

#include <vector>

#include "app/app_menu.h"

namespace zantrel::app {
namespace {

// Each submenu as its items' "label=action", with "-" where a separator stands.
std::vector<std::string> items_of(GMenuModel* submenu) {
    std::vector<std::string> out;
    // Each top-level item of a submenu is a section link; a dash is pushed before every section
    // after the first, so separators only stand between groups.
    for (int s = 0; s < g_menu_model_get_n_items(submenu); ++s) {
        // The link comes back as a new reference, released once the section's items are read.
        GMenuModel* section = g_menu_model_get_item_link(submenu, s, G_MENU_LINK_SECTION);
        if (s > 0) out.push_back("-");
        for (int i = 0; section && i < g_menu_model_get_n_items(section); ++i) {
            gchar* label = nullptr;
            gchar* action = nullptr;
            // A missing attribute leaves the pointer null, which becomes an empty side of
            // "label=action"; g_free accepts null.
            g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
            g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
            out.push_back(std::string(label ? label : "") + "=" + (action ? action : ""));
            g_free(label);
            g_free(action);
        }
        if (section) g_object_unref(section);
    }
    return out;
}

TEST(AppMenu, FourSubmenusWithTheirItemsInOrder) {
    GMenuModel* bar = build_menu_bar();
    // The bar holds exactly the four submenus listed below, in that order.
    ASSERT_EQ(g_menu_model_get_n_items(bar), 4);
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"Zantrel",
         {"About Zantrel=app.show-about", "Check for Updates\u2026=app.check-updates", "-", "Hide Zantrel=app.hide",
          "-", "Quit Zantrel=app.quit"}},
        {"File", {"Open\u2026=app.open-file"}},
        {"Edit",
         {"Undo=app.undo", "Redo=app.redo", "-", "Cut=app.cut", "Copy=app.copy", "Paste=app.paste",
          "Select All=app.select-all"}},
        {"Window", {"Minimize=app.minimize", "Maximize=app.maximize", "-", "Close Window=app.close-window"}},
    };
    for (int i = 0; i < 4; ++i) {
        gchar* title = nullptr;
        g_menu_model_get_item_attribute(bar, i, G_MENU_ATTRIBUTE_LABEL, "s", &title);
        EXPECT_EQ(std::string(title ? title : ""), expected[i].first);
        g_free(title);
        // A top-level item without a submenu link would stop this test here instead of crashing in
        // items_of.
        GMenuModel* submenu = g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU);
        ASSERT_NE(submenu, nullptr);
        EXPECT_EQ(items_of(submenu), expected[i].second) << expected[i].first;
        g_object_unref(submenu);
    }
    g_object_unref(bar);
}

class RecordingApp : public wire::AppHandle {
public:
    // Keeps each emit as one "event payload" string so a whole sequence compares with a single
    // vector.
    void emit(const std::string& event, const std::string& payload) override { sent.push_back(event + " " + payload); }
    std::filesystem::path resource_dir() const override { return {}; }
    std::vector<std::string> sent;
};

TEST(AppMenu, OnlyTheOwnItemsSendTheirEventWithNull) {
    RecordingApp app;
    // Mixes the three items the handler owns, items it does not own, a case variant and an empty
    // id; only exact owned ids emit, each with payload null, in call order.
    for (const char* id : {"show-about", "check-updates", "open-file", "hide", "quit", "copy", "minimize",
                           "close-window", "Open-File", ""})
        handle_menu_event(app, id);
    EXPECT_EQ(app.sent, (std::vector<std::string>{"show-about null", "check-updates null", "open-file null"}));
}

}  // namespace
}  // namespace zantrel::app
