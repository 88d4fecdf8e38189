#pragma once

// The language a document is highlighted as, chosen from its file name.
enum class TRVCodeLanguage { html, css, javascript, php };
