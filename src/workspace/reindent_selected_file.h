#pragma once

class Tabs;
class WindowStatus;

// What re-indenting the selected tab reported.
enum class ReindentResult { reindented, alreadyIndented, unsupported, noEditableTab };

// Re-indents the selected text tab with two spaces per level: replaces its
// text (the tab becomes modified; the editor drops the document's undo
// history) and writes "Re-indented <name>." or "<name> is already indented."
// to the status line, or the unsupported-file error. No text tab selected:
// noEditableTab and no message.
ReindentResult reindentSelectedFile(Tabs &tabs, WindowStatus &status);
