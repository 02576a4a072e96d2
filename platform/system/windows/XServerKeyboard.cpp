/*
 * Asks the X server about its keyboard over Qt's own xcb connection: to report held keys without
 * false releases, and which keycodes are down. Both calls give up quietly without a connection,
 * and otherwise wait for the server's reply.
 */
#include "platform/system/windows/XServerKeyboard.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
// The extension's header names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <memory>

namespace {

xcb_connection_t* Connection()
{
    // Null before the application object exists and on any platform but X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// xcb allocates replies with malloc and leaves them to the caller to free.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

} // namespace

void AskForDetectableAutoRepeat()
{
    xcb_connection_t* connection = Connection();
    if (!connection)
        return;
    // The server refuses other XKB requests until the client has negotiated the extension.
    Owned<xcb_xkb_use_extension_reply_t> use(
        xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION,
                                                                      XCB_XKB_MINOR_VERSION),
                                    nullptr),
        &std::free);
    if (!use || !use->supported)
        return;
    constexpr uint32_t Detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    // The flag goes in twice: as the mask of what to change and as its new value.
    Owned<xcb_xkb_per_client_flags_reply_t> flags(
        xcb_xkb_per_client_flags_reply(
            connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, Detectable, Detectable, 0, 0, 0),
            nullptr),
        &std::free);
}

std::optional<std::set<std::uint32_t>> KeycodesDownOnTheXServer()
{
    xcb_connection_t* connection = Connection();
    if (!connection)
        return std::nullopt;
    Owned<xcb_query_keymap_reply_t> keymap(
        xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr), &std::free);
    if (!keymap)
        return std::nullopt;
    std::set<std::uint32_t> down;
    // The keymap is 32 bytes, one bit per keycode: code 38 is bit 6 of byte 4.
    for (std::uint32_t code = 0; code < 256; ++code)
        if (keymap->keys[code / 8] & (1u << (code % 8)))
            down.insert(code);
    return down;
}
