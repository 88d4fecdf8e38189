#pragma once

// Adds the editor, find and snippet-inserting tools, which work on the code
// editor's views, to every command server made from then on.
void installEditorTools();
