#pragma once

// The language a document is highlighted as.
enum class TRVCodeLanguage { html, css, javascript, php };
