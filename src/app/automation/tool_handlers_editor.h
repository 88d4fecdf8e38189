#pragma once

// Gives the command server's editor and find tools the code editor's views.
void installEditorTools();
