/*
 * Passes the address to GIO's default launcher for its scheme and reports only whether the launch
 * succeeded.
 */
#include "platform/url_opener.h"

#include <gio/gio.h>

#include <string>

namespace plat {

bool OpenWithDefaultHandler(std::string_view utf8Address) {
    const std::string address(utf8Address);
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
    g_clear_error(&error);
    return opened;
}

}  // namespace plat
