#include "core/config.h"

#include "shared_tables.h"

namespace lumeran {

AppContext generated_context(PageTable pages) {
    AppContext context;
    context.product_name = PRODUCT_NAME;
    context.version = VERSION;
    context.identifier = IDENTIFIER;

    WindowConfig popup;
    popup.label = "popup";
    popup.page = "index.html";
    popup.title = "루메란";
    popup.size = {POPUP_WIDTH, POPUP_HEIGHT};
    popup.resizable = false;
    popup.decorated = false;
    popup.transparent = true;
    popup.always_on_top = true;
    popup.skip_taskbar = true;

    WindowConfig settings;
    settings.label = "settings";
    settings.page = "index.html";
    settings.title = "루메란 설정";
    settings.size = {SETTINGS_WIDTH, SETTINGS_HEIGHT};
    settings.min_size = Size{SETTINGS_MIN_WIDTH, SETTINGS_MIN_HEIGHT};
    settings.centered = true;

    context.windows = {popup, settings};

    // Of everything a page could ask of the shell, the pages use only these:
    // listening to events (the pop-up event and their own window's focus) and
    // the settings store. Showing, hiding, moving, closing windows, quitting
    // and shortcuts stay with the native side.
    context.grant.windows = {"popup", "settings"};
    context.grant.operations = {"event.listen", "event.unlisten", "store.load", "store.get", "store.set", "store.save"};
    context.pages = pages;
    context.window_icon = default_window_icon();
    return context;
}

}  // namespace lumeran
