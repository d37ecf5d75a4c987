// Operations of the menu area: a model of menus, submenus and items that pages build and hold
// by number, shown as a window's menu bar (a GtkMenuBar above the webview) or as a context
// menu. The bar is rebuilt from the model whenever a menu changes. An activated item reaches
// the window's page as the event "menu:activated" with the item's identifier.
#include <algorithm>
#include <cctype>

#include "framework/host.h"
#include "framework/operation_handlers.h"

namespace ardel::framework::ops {
namespace {

using Json = nlohmann::json;

// Event name the page receives, with the item's identifier as payload, whenever a plain or check
// item is activated; predefined items never send it.
constexpr const char* kActivatedEvent = "menu:activated";

// One node of the menu model, registered in the host's resources so pages refer to it by its
// number. Nodes are held by shared pointer, so one node can sit in several menus at once, and an
// edit to it shows in each of them after the next rebuild.
struct MenuNode final : Resource {
    enum class Kind { menu, submenu, item, check, predefined };
    Kind kind = Kind::item;
    // Set once the node is added to the resources in menu_new; describe and the error messages
    // report it.
    ResourceId rid = 0;
    // Identifier sent with activation events and searched by menu_get; menu_new defaults it to
    // "ardel-menu-" followed by the number.
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    // Kept in the caller's form, such as "CmdOrCtrl+S", and converted to GTK's form each time the
    // widget is built.
    std::string accelerator;
    std::string predefined;  // the predefined item's name
    // Children in display order. Only menus and submenus are given any, since items_arg is reached
    // only through menu_arg or after the has_items check in menu_new.
    std::vector<std::shared_ptr<MenuNode>> items;
};

struct KindName {
    MenuNode::Kind kind;
    std::string_view name;
};
// The one table of kind names: menu_new parses the caller's kind from it and describe writes it
// back, so both use the same spelling.
constexpr KindName kKinds[] = {
    {MenuNode::Kind::menu, "Menu"},   {MenuNode::Kind::submenu, "Submenu"},
    {MenuNode::Kind::item, "MenuItem"}, {MenuNode::Kind::check, "Check"},
    {MenuNode::Kind::predefined, "Predefined"},
};

std::string_view kind_name(MenuNode::Kind kind) {
    for (const KindName& k : kKinds)
        if (k.kind == kind) return k.name;
    return "";
}

// The predefined items this build carries out.
constexpr std::string_view kPredefined[] = {
    "separator", "undo",     "redo",       "cut",          "copy", "paste",
    "select_all", "minimize", "maximize",  "fullscreen",  "close_window", "quit",
};

// True for the two kinds that can hold children; menu_arg and menu_new refuse child operations on
// the others.
bool has_items(const MenuNode& node) {
    return node.kind == MenuNode::Kind::menu || node.kind == MenuNode::Kind::submenu;
}

// The short form answered for a node in lists and lookups: number, identifier and kind name.
Json describe(const MenuNode& node) {
    return {{"rid", node.rid}, {"id", node.id}, {"kind", kind_name(node.kind)}};
}

// "CmdOrCtrl+Shift+S" as GTK writes it ("<Control><Shift>s"); empty when it does not parse.
// Every part before the last is a modifier; the last is the key.
std::string gtk_accelerator(std::string_view text) {
    // Splits on every '+', so "Ctrl++" gives the parts "Ctrl", "" and "", and the empty middle
    // part fails as a modifier; '+' itself therefore cannot be a key.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t plus; (plus = text.find('+', start)) != std::string_view::npos; start = plus + 1)
        parts.emplace_back(text.substr(start, plus - start));
    parts.emplace_back(text.substr(start));
    std::string gtk;
    // All parts but the last must be known modifier names, compared case-insensitively; one
    // unknown name rejects the whole text.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string lower = parts[i];
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" ||
            lower == "control")
            gtk += "<Control>";
        else if (lower == "shift")
            gtk += "<Shift>";
        else if (lower == "alt" || lower == "option")
            gtk += "<Alt>";
        else if (lower == "super" || lower == "cmd" || lower == "command" || lower == "meta")
            gtk += "<Super>";
        else
            return "";
    }
    // A single-character key is lowercased, so "S" becomes "s"; longer key names such as "F5" pass
    // unchanged to GTK.
    std::string key = parts.back();
    if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    // Angle brackets in the key would let it add modifiers of its own in GTK's syntax, so they are
    // refused.
    if (key.empty() || key.find_first_of("<>") != std::string::npos) return "";
    guint value = 0;
    GdkModifierType mods{};
    std::string full = gtk + key;
    // GTK has the final say: a key name it does not know leaves the value at zero and the text is
    // rejected. Worked example: "CmdOrCtrl+Shift+S" becomes "<Control><Shift>" plus "s", giving
    // "<Control><Shift>s".
    gtk_accelerator_parse(full.c_str(), &value, &mods);
    return value ? full : "";
}

// Data owned by an item's activate handler. The shared pointer keeps the node alive as long as the
// widget, even after the node leaves every menu. The window is named by its label rather than by a
// pointer.
struct Activation {
    Host* host;
    std::string label;
    std::shared_ptr<MenuNode> node;
};

void on_activate(GtkMenuItem* item, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    MenuNode& node = *activation->node;
    // A check item's widget flips its own state, so the new state is copied into the model;
    // without this, a rebuild of the bar would show the old state.
    if (node.kind == MenuNode::Kind::check)
        node.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    activation->host->emit_to(activation->label, kActivatedEvent, node.id);
}

// Carries out a predefined item on the window it was activated in. The editing commands act on the
// webview, "maximize" toggles between maximized and normal, and any other name, such as
// "separator", does nothing.
void run_predefined(const std::string& name, WindowEntry& entry) {
    GtkWindow* window = GTK_WINDOW(entry.window);
    if (name == "undo") webkit_web_view_execute_editing_command(entry.webview, WEBKIT_EDITING_COMMAND_UNDO);
    else if (name == "redo") webkit_web_view_execute_editing_command(entry.webview, WEBKIT_EDITING_COMMAND_REDO);
    else if (name == "cut") webkit_web_view_execute_editing_command(entry.webview, WEBKIT_EDITING_COMMAND_CUT);
    else if (name == "copy") webkit_web_view_execute_editing_command(entry.webview, WEBKIT_EDITING_COMMAND_COPY);
    else if (name == "paste") webkit_web_view_execute_editing_command(entry.webview, WEBKIT_EDITING_COMMAND_PASTE);
    else if (name == "select_all") webkit_web_view_execute_editing_command(entry.webview, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    else if (name == "minimize") gtk_window_iconify(window);
    else if (name == "maximize") gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    else if (name == "fullscreen") gtk_window_fullscreen(window);
    else if (name == "close_window") entry.owner->request_close(entry.label);
    else if (name == "quit") entry.owner->exit_process(0, false);
}

struct Predefined {
    Host* host;
    std::string label;
    std::string name;
};

// The window is looked up again by label at activation time, so an item whose window has gone does
// nothing.
void on_predefined(GtkMenuItem*, gpointer data) {
    auto* predefined = static_cast<Predefined*>(data);
    if (WindowEntry* entry = predefined->host->window_entry(predefined->label))
        run_predefined(predefined->name, *entry);
}

// Connects a handler whose data is a heap copy of `value`. The destroy notify deletes that copy
// when GLib drops the handler, so each built widget owns its data and rebuilding a bar frees the
// old copies along with the old widgets.
template <class T>
void connect_owned(GtkWidget* widget, const char* signal, GCallback callback, T value) {
    auto owned = std::make_unique<T>(std::move(value));
    g_signal_connect_data(widget, signal, callback, owned.release(),
                          [](gpointer data, GClosure*) { std::unique_ptr<T>(static_cast<T*>(data)); },
                          GConnectFlags(0));
}

GtkWidget* build_menu(const MenuNode& node, WindowEntry& entry, GtkAccelGroup* accel,
                      GtkWidget* shell);

// Builds one widget for a node, recursing through build_menu for menus and submenus. With a null
// `accel`, as for context menus, no accelerators are attached.
GtkWidget* build_item(const std::shared_ptr<MenuNode>& node, WindowEntry& entry,
                      GtkAccelGroup* accel) {
    GtkWidget* widget = nullptr;
    switch (node->kind) {
        case MenuNode::Kind::menu:
        case MenuNode::Kind::submenu:
            widget = gtk_menu_item_new_with_label(node->text.c_str());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget),
                                      build_menu(*node, entry, accel, gtk_menu_new()));
            break;
        case MenuNode::Kind::check:
            widget = gtk_check_menu_item_new_with_label(node->text.c_str());
            // The state is set before the handler is connected, so setting it does not reach the
            // page as an activation.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), node->checked);
            connect_owned(widget, "activate", G_CALLBACK(on_activate),
                          Activation{entry.owner, entry.label, node});
            break;
        case MenuNode::Kind::item:
            widget = gtk_menu_item_new_with_label(node->text.c_str());
            connect_owned(widget, "activate", G_CALLBACK(on_activate),
                          Activation{entry.owner, entry.label, node});
            break;
        case MenuNode::Kind::predefined:
            // A separator returns early: it takes no handler and skips the sensitivity and
            // accelerator steps below.
            if (node->predefined == "separator") return gtk_separator_menu_item_new();
            widget = gtk_menu_item_new_with_label(node->text.c_str());
            connect_owned(widget, "activate", G_CALLBACK(on_predefined),
                          Predefined{entry.owner, entry.label, node->predefined});
            break;
    }
    gtk_widget_set_sensitive(widget, node->enabled);
    if (!node->accelerator.empty() && accel) {
        guint key = 0;
        GdkModifierType mods{};
        // The stored text was checked when it was set, so it parses again here; the key test still
        // guards against a zero result.
        gtk_accelerator_parse(gtk_accelerator(node->accelerator).c_str(), &key, &mods);
        if (key) gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    }
    return widget;
}

// Appends a widget for each child to `shell` and returns it, so the caller chooses whether the
// children form a bar, a dropdown or a popup.
GtkWidget* build_menu(const MenuNode& node, WindowEntry& entry, GtkAccelGroup* accel,
                      GtkWidget* shell) {
    for (const auto& item : node.items)
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), build_item(item, entry, accel));
    return shell;
}

// Puts the window's menu, built afresh from the model, above its webview.
void install_menu_bar(WindowEntry& entry, const MenuNode& menu) {
    // The old bar's accelerator group is taken off the window before the bar goes, otherwise its
    // shortcuts would stay bound to the window after their items are destroyed.
    if (entry.menu_bar) {
        auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(entry.menu_bar), "accel"));
        if (old) gtk_window_remove_accel_group(GTK_WINDOW(entry.window), old);
        gtk_widget_destroy(entry.menu_bar);
    }
    // A fresh group for each build. The window holds one reference and the bar's data slot holds
    // the other, which g_object_unref releases when the bar is destroyed.
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(entry.window), accel);
    entry.menu_bar = build_menu(menu, entry, accel, gtk_menu_bar_new());
    g_object_set_data_full(G_OBJECT(entry.menu_bar), "accel", accel, g_object_unref);
    gtk_box_pack_start(GTK_BOX(entry.layout), entry.menu_bar, FALSE, FALSE, 0);
    // Packing puts the bar after the children already in the box, so it is moved to position 0 to
    // sit above the webview.
    gtk_box_reorder_child(GTK_BOX(entry.layout), entry.menu_bar, 0);
    gtk_widget_show_all(entry.menu_bar);
}

// Every window whose bar shows a menu rebuilds it after a change of the model.
void refresh_menu_bars(Host& host) {
    // Every window with a menu is rebuilt, whether or not the change touched its menu; a window
    // whose menu number no longer resolves keeps its current bar.
    for (WindowEntry* entry : host.window_entries()) {
        if (!entry->menu) continue;
        if (auto menu = host.resources().get<MenuNode>(entry->menu))
            install_menu_bar(*entry, *menu);
    }
}

// Reads the node number under `key`. Numbers outside 1 to UINT32_MAX are reported as unknown
// without a lookup, as are numbers that name no menu node.
std::expected<std::shared_ptr<MenuNode>, std::string> node_arg(OperationCall& call,
                                                               std::string_view key = "rid") {
    auto rid = integer_arg(call, key);
    if (!rid) return std::unexpected(rid.error());
    std::shared_ptr<MenuNode> node;
    if (*rid > 0 && *rid <= UINT32_MAX)
        node = call.host.resources().get<MenuNode>(static_cast<ResourceId>(*rid));
    if (!node) return std::unexpected("no menu or menu item with number " + std::to_string(*rid));
    return node;
}

std::expected<std::shared_ptr<MenuNode>, std::string> menu_arg(OperationCall& call) {
    auto node = node_arg(call);
    if (node && !has_items(**node))
        return std::unexpected("menu item " + std::to_string((*node)->rid) + " holds no items");
    return node;
}

// True when `node` is `menu` itself or lies anywhere below it, compared by address.
bool contains(const MenuNode& menu, const MenuNode& node) {
    if (&menu == &node) return true;
    return std::ranges::any_of(menu.items, [&](const auto& item) { return contains(*item, node); });
}

// Resolves the numbers in the payload's "items" list for insertion into `menu`. Negative,
// fractional and non-number entries count as unknown items. An item that contains `menu` is
// refused, since adding it would make the tree loop back on itself and the recursive builders
// would never end. The first bad entry fails the whole list, so nothing is half-inserted.
std::expected<std::vector<std::shared_ptr<MenuNode>>, std::string> items_arg(
    OperationCall& call, const MenuNode& menu) {
    auto list = json_arg(call, "items");
    if (!list) return std::unexpected(list.error());
    if (!list->is_array())
        return std::unexpected("invalid args `items` for command `" + call.name +
                               "`: expected a list of item numbers");
    std::vector<std::shared_ptr<MenuNode>> items;
    for (const Json& rid : *list) {
        std::shared_ptr<MenuNode> item;
        if (rid.is_number_unsigned() && rid.get<std::uint64_t>() <= UINT32_MAX)
            item = call.host.resources().get<MenuNode>(rid.get<ResourceId>());
        if (!item) return std::unexpected("no menu item with number " + rid.dump());
        if (item->kind == MenuNode::Kind::menu)
            return std::unexpected(std::string("a menu cannot be an item of another menu"));
        if (contains(*item, menu))
            return std::unexpected(std::string("a submenu cannot hold itself"));
        items.push_back(std::move(item));
    }
    return items;
}

// Rebuilds every menu bar after a model change and passes `reply` through, null by default.
CommandReply changed(OperationCall& call, Json reply = nullptr) {
    refresh_menu_bars(call.host);
    return reply;
}

// Depth-first search in display order, testing each item before its own children; the first match
// wins, and `menu` itself is not tested.
std::shared_ptr<MenuNode> find_by_id(const MenuNode& menu, const std::string& id) {
    for (const auto& item : menu.items) {
        if (item->id == id) return item;
        if (auto inner = find_by_id(*item, id)) return inner;
    }
    return nullptr;
}

// Without `position`, items go at the end. Positions from 0 to the list's size are accepted: with
// 3 items, 3 appends and 4 is refused.
CommandReply insert_items(OperationCall& call, std::optional<std::int64_t> position) {
    auto menu = menu_arg(call);
    if (!menu) return std::unexpected(menu.error());
    auto items = items_arg(call, **menu);
    if (!items) return std::unexpected(items.error());
    auto& list = (*menu)->items;
    std::size_t at = list.size();
    if (position) {
        if (*position < 0 || static_cast<std::size_t>(*position) > list.size())
            return std::unexpected("position " + std::to_string(*position) + " is outside the menu");
        at = static_cast<std::size_t>(*position);
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), items->begin(), items->end());
    return changed(call);
}

// Resolves the node under "rid" and hands it to `f`, so each getter and setter shares one lookup
// and one error path.
template <class F>
CommandReply with_node(OperationCall& call, F f) {
    auto node = node_arg(call);
    if (!node) return std::unexpected(node.error());
    return f(**node);
}

}  // namespace

// kind: "Menu", "Submenu", "MenuItem", "Check" or "Predefined"; options: id, text, enabled,
// checked, accelerator, item (the predefined item's name), items (numbers of items made
// before). Answers [number, identifier].
CommandReply menu_new(OperationCall& call) {
    auto kind_text = string_arg(call, "kind");
    if (!kind_text) return std::unexpected(kind_text.error());
    // The node is created before the kind is parsed; on any failure before it is added to the
    // resources, it is simply dropped.
    auto node = std::make_shared<MenuNode>();
    const KindName* kind = nullptr;
    for (const KindName& k : kKinds)
        if (k.name == *kind_text) kind = &k;
    if (!kind) return std::unexpected("unknown menu kind: " + *kind_text);
    node->kind = kind->kind;
    // Missing options mean an empty object; text fields that hold a non-string are taken as
    // absent.
    Json options = optional_arg(call, "options").value_or(Json::object());
    if (!options.is_object()) return std::unexpected(std::string("menu options must be an object"));
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = options.find(key);
        if (it == options.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    node->text = text("text").value_or("");
    node->enabled = options.value("enabled", true);
    node->checked = options.value("checked", false);
    if (auto accelerator = text("accelerator")) {
        // Accelerators are validated here, so build_item only meets text that has already parsed
        // once.
        if (gtk_accelerator(*accelerator).empty())
            return std::unexpected("invalid accelerator: " + *accelerator);
        node->accelerator = *accelerator;
    }
    if (node->kind == MenuNode::Kind::predefined) {
        node->predefined = text("item").value_or("");
        if (std::ranges::find(kPredefined, node->predefined) == std::end(kPredefined))
            return std::unexpected("unknown predefined menu item: " + node->predefined);
    }
    // The node is added before its identifier is set, because the default identifier uses the
    // number. From here on, every failure must close the resource again.
    node->rid = call.host.resources().add(node);
    node->id = text("id").value_or("ardel-menu-" + std::to_string(node->rid));
    if (options.contains("items")) {
        if (!has_items(*node)) {
            call.host.resources().close(node->rid);
            return std::unexpected(std::string("only a menu or a submenu holds items"));
        }
        // items_arg reads from the payload, so the nested list is put there as its only member;
        // nothing after this reads the original payload.
        call.payload = Json{{"items", options["items"]}};
        auto items = items_arg(call, *node);
        if (!items) {
            call.host.resources().close(node->rid);
            return std::unexpected(items.error());
        }
        node->items = std::move(*items);
    }
    // Answers the number and identifier, for example [7, "ardel-menu-7"] when no id was given.
    return Json::array({node->rid, node->id});
}

CommandReply menu_append(OperationCall& call) { return insert_items(call, std::nullopt); }

// Prepending is insertion at position 0.
CommandReply menu_prepend(OperationCall& call) { return insert_items(call, 0); }

CommandReply menu_insert(OperationCall& call) {
    auto position = integer_arg(call, "position");
    if (!position) return std::unexpected(position.error());
    return insert_items(call, *position);
}

// Removes only the first occurrence of the item; the node itself stays in the resources and in any
// other menu that holds it.
CommandReply menu_remove(OperationCall& call) {
    auto menu = menu_arg(call);
    if (!menu) return std::unexpected(menu.error());
    auto item = node_arg(call, "item");
    if (!item) return std::unexpected(item.error());
    auto& list = (*menu)->items;
    auto it = std::ranges::find(list, *item);
    if (it == list.end()) return std::unexpected(std::string("the item is not in the menu"));
    list.erase(it);
    return changed(call);
}

CommandReply menu_remove_at(OperationCall& call) {
    auto menu = menu_arg(call);
    if (!menu) return std::unexpected(menu.error());
    auto position = integer_arg(call, "position");
    if (!position) return std::unexpected(position.error());
    auto& list = (*menu)->items;
    // A position outside the list answers null instead of an error, and no bar is rebuilt because
    // nothing changed.
    if (*position < 0 || static_cast<std::size_t>(*position) >= list.size()) return Json(nullptr);
    auto removed = list[static_cast<std::size_t>(*position)];
    list.erase(list.begin() + *position);
    return changed(call, describe(*removed));
}

CommandReply menu_items(OperationCall& call) {
    auto menu = menu_arg(call);
    if (!menu) return std::unexpected(menu.error());
    Json items = Json::array();
    for (const auto& item : (*menu)->items) items.push_back(describe(*item));
    return items;
}

CommandReply menu_get(OperationCall& call) {
    auto menu = menu_arg(call);
    if (!menu) return std::unexpected(menu.error());
    auto id = string_arg(call, "id");
    if (!id) return std::unexpected(id.error());
    auto found = find_by_id(**menu, *id);
    return found ? describe(*found) : Json(nullptr);
}

// Getters answer from the model and rebuild no bar.
CommandReply menu_text(OperationCall& call) {
    return with_node(call, [](MenuNode& n) -> CommandReply { return Json(n.text); });
}

CommandReply menu_set_text(OperationCall& call) {
    auto text = string_arg(call, "text");
    if (!text) return std::unexpected(text.error());
    return with_node(call, [&](MenuNode& n) {
        n.text = *text;
        return changed(call);
    });
}

CommandReply menu_is_enabled(OperationCall& call) {
    return with_node(call, [](MenuNode& n) -> CommandReply { return Json(n.enabled); });
}

// Only a JSON boolean is accepted; 1 or "true" are refused rather than converted.
CommandReply menu_set_enabled(OperationCall& call) {
    auto enabled = json_arg(call, "enabled");
    if (!enabled) return std::unexpected(enabled.error());
    if (!enabled->is_boolean()) return std::unexpected(std::string("`enabled` must be true or false"));
    return with_node(call, [&](MenuNode& n) {
        n.enabled = enabled->get<bool>();
        return changed(call);
    });
}

// Only check items have a checked state here; asking any other kind is an error.
CommandReply menu_is_checked(OperationCall& call) {
    return with_node(call, [](MenuNode& n) -> CommandReply {
        if (n.kind != MenuNode::Kind::check) return std::unexpected(std::string("not a check item"));
        return Json(n.checked);
    });
}

CommandReply menu_set_checked(OperationCall& call) {
    auto checked = json_arg(call, "checked");
    if (!checked) return std::unexpected(checked.error());
    if (!checked->is_boolean()) return std::unexpected(std::string("`checked` must be true or false"));
    return with_node(call, [&](MenuNode& n) -> CommandReply {
        if (n.kind != MenuNode::Kind::check) return std::unexpected(std::string("not a check item"));
        n.checked = checked->get<bool>();
        return changed(call);
    });
}

// A missing, null or non-string accelerator clears the shortcut. The text is checked before the
// node is looked up, so a bad accelerator is reported even for an unknown number.
CommandReply menu_set_accelerator(OperationCall& call) {
    auto accelerator = optional_arg(call, "accelerator");
    std::string text = accelerator && accelerator->is_string() ? accelerator->get<std::string>() : "";
    if (!text.empty() && gtk_accelerator(text).empty())
        return std::unexpected("invalid accelerator: " + text);
    return with_node(call, [&](MenuNode& n) {
        n.accelerator = text;
        return changed(call);
    });
}

// Shows the menu as the caller's window's menu bar. Answers the number of the menu it
// replaced, or null.
CommandReply menu_set_as_window_menu(OperationCall& call) {
    auto menu = menu_arg(call);
    if (!menu) return std::unexpected(menu.error());
    WindowEntry* entry = call.window();
    if (!entry) return std::unexpected("window not found: " + call.origin.window_label);
    // The previous number is read before it is overwritten; 0 means the window had no menu and is
    // answered as null.
    Json previous = entry->menu ? Json(entry->menu) : Json(nullptr);
    entry->menu = (*menu)->rid;
    // Builds only this window's bar; other windows are left as they are.
    install_menu_bar(*entry, **menu);
    return previous;
}

// Shows the menu as a context menu at the pointer.
CommandReply menu_popup(OperationCall& call) {
    auto menu = menu_arg(call);
    if (!menu) return std::unexpected(menu.error());
    WindowEntry* entry = call.window();
    if (!entry) return std::unexpected("window not found: " + call.origin.window_label);
    // Built without an accelerator group, so context menus show no shortcuts and bind none. Each
    // popup builds a fresh widget tree from the current model.
    GtkWidget* popup = build_menu(**menu, *entry, nullptr, gtk_menu_new());
    // Attaching ties the popup to the window it is shown over.
    gtk_menu_attach_to_widget(GTK_MENU(popup), entry->window, nullptr);
    gtk_widget_show_all(popup);
    gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
    return Json(nullptr);
}

}  // namespace ardel::framework::ops
