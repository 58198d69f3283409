// The console cursor. Escape sequences go out only when standard output is a terminal, and a
// hidden cursor is shown again on every way out of the program: return from main, exit(),
// SIGINT and SIGTERM.
#pragma once

void console_cursor_hide();
void console_cursor_show();

// Whether standard output is a terminal, where progress lines are worth showing as they come.
bool console_is_terminal();
