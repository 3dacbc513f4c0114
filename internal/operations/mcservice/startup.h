// The console's start-up on the store of its program folder: the tables of both programs, the
// engine server row and the first administrator, made under the engine's own rules.
#pragma once

#include <string>

#include "internal/base/utils/status.h"

namespace mcservice {

// The console's banner on standard output at start.
inline constexpr const char* kConsoleBanner = "欢迎使用：Morvik-数据库备份引擎";

// The web view's browser refuses to run as root with its sandbox, and a browser without one
// must not show pages as root: a console run by root shows this in the view's place.
inline constexpr const char* kNoBrowserAsRootText =
    "以root身份运行时不显示首页网页（浏览器的沙箱不能以root运行）。以普通用户运行控制台即可显示。";

// The store file cannot serve as the store: "创建数据库引擎失败: " and why, naming the file. The console
// shows it and ends; nothing in the file has been changed.
utils::Status OpenConsoleStore(const std::string& store_path);

// On the open store, each step safe to repeat: the console-only tables and rows, the default
// engine server "服务器1" 127.0.0.1:12345 when the list is empty, the shared tables and rows
// (the engine's migration), and "admin" through the engine's first-administrator rule. A failing
// step goes to the log and the start goes on, as the engine also installs what is missing.
void InstallConsoleStore(const std::string& initial_admin_password);

}  // namespace mcservice
