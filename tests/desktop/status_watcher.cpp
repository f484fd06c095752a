// A StatusNotifier host of the tests' own on the session bus: it owns
// org.kde.StatusNotifierWatcher as a panel's tray does, keeps the items that
// register, drops those whose bus name leaves, and writes the list (one
// "bus-name/path" per line) to a file after every change.
//
//   status_watcher LIST_FILE [REFUSE_FIRST]
//
// REFUSE_FIRST registrations are answered with an error, as a host that is
// still starting may answer.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The first interface in this XML is the one main registers. method_call and get_property branch
// on the member names, so a new member needs a branch there too: without one, a method gets the
// empty success reply and a property reads as int32 zero.
const char* INTROSPECTION = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  </interface>
</node>)";

// The one instance lives on main's stack and reaches each callback as user data. Those callbacks
// run from the main loop that main itself runs, so the fields need no lock.
struct Watcher {
    std::string list_file;
    // Registrations still to refuse, counted down by method_call. Zero or a negative number
    // refuses none.
    int refuse = 0;
    std::vector<std::string> items;
    std::vector<guint> watches;
    GDBusConnection* bus = nullptr;
    GMainLoop* loop = nullptr;
};

// Writes a sibling file and renames it over the old list, so a test polling the path reads the old
// list or the new one, not half of one.
void write_list(const Watcher& w) {
    const std::string part = w.list_file + ".part";
    {
        // The inner block closes the stream, and so flushes it, before the rename. Otherwise a
        // short file could be put in place.
        std::ofstream out(part);
        for (const auto& item : w.items) out << item << '\n';
    }
    std::rename(part.c_str(), w.list_file.c_str());
}

void drop_items_of(Watcher* w, const std::string& name) {
    for (auto it = w->items.begin(); it != w->items.end();) {
        // The slash is part of the comparison. For ":1.7" five characters are compared, so
        // ":1.7/StatusNotifierItem" matches and ":1.70/StatusNotifierItem" does not.
        if (it->compare(0, name.size() + 1, name + "/") == 0) {
            // The signal reads its text from the entry, so it has to come before the erase.
            g_dbus_connection_emit_signal(w->bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemUnregistered", g_variant_new("(s)", it->c_str()), nullptr);
            it = w->items.erase(it);
        } else {
            ++it;
        }
    }
    write_list(*w);
}

void method_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* w = static_cast<Watcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        // A refused call leaves no trace in the list. With REFUSE_FIRST 2 the first two calls fail
        // and the third is kept.
        if (w->refuse > 0) {
            --w->refuse;
            // This answers the invocation, and an invocation may be answered only once, hence the
            // return ahead of the reply at the end.
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "the host is not ready");
            return;
        }
        const char* arg = nullptr;
        // The string is borrowed from params, and item copies it. From sender ":1.7", "/Foo"
        // becomes ":1.7/Foo", while "org.example.App" becomes
        // "org.example.App/StatusNotifierItem".
        g_variant_get(params, "(&s)", &arg);
        // Items name either their object path (on the sender's connection)
        // or a bus name of their own.
        const std::string item = arg[0] == '/' ? std::string(sender) + arg : std::string(arg) + "/StatusNotifierItem";
        bool known = false;
        // A repeated registration still succeeds but adds no second entry, watch or signal.
        for (const auto& i : w->items) known = known || i == item;
        if (!known) {
            w->items.push_back(item);
            w->watches.push_back(g_bus_watch_name_on_connection(
                bus, sender, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                [](GDBusConnection*, const char* name, gpointer data) {
                    drop_items_of(static_cast<Watcher*>(data), name);
                },
                w, nullptr));
            g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
            // The file is rewritten before the call is answered, so a client can look for its item
            // there once its call returns.
            write_list(*w);
        }
    }
    // RegisterStatusNotifierHost also ends here; it changes nothing and gets an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                       gpointer data) {
    auto* w = static_cast<Watcher*>(data);
    if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder list;
        // The explicit type lets an empty list still be built as a valid "as" value.
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& item : w->items) g_variant_builder_add(&list, "s", item.c_str());
        return g_variant_builder_end(&list);
    }
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    return g_variant_new_int32(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: status_watcher LIST_FILE [REFUSE_FIRST]\n");
        return 2;
    }
    Watcher w;
    w.list_file = argv[1];
    w.refuse = argc > 2 ? std::atoi(argv[2]) : 0;
    GError* error = nullptr;
    w.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!w.bus) {
        std::fprintf(stderr, "status_watcher: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
    g_dbus_connection_register_object(w.bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, &w, nullptr,
                                      &error);
    // The loop must exist before the name is requested, because the callback for a lost name quits
    // it. The callback for an acquired name writes the still empty list, which tells a waiting
    // test that the watcher is up.
    w.loop = g_main_loop_new(nullptr, FALSE);
    // The name is taken last, so a client that sees it finds the object.
    g_bus_own_name_on_connection(
        w.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, gpointer data) { write_list(*static_cast<Watcher*>(data)); },
        [](GDBusConnection*, const char*, gpointer data) {
            std::fprintf(stderr, "status_watcher: the watcher name is taken\n");
            g_main_loop_quit(static_cast<Watcher*>(data)->loop);
        },
        &w, nullptr);
    g_main_loop_run(w.loop);
    // Reached only once the loop has been quit, which happens when the name is lost, so the exit
    // status is a failure.
    return 1;
}
