// The texts of a turn: the user turn describing the window, the fixed system
// prompt, and the reading of the model's JSON reply.

#include "ai/ai_service.h"
#include "platform/json_strict.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTextBoundaryFinder>

namespace {

// Fences the open file only; projectSection writes its own fences as literals, so a change here
// must be repeated there.
const QString kTurnTextFence = QStringLiteral("```");

// Whether the character from `start` to `end` is exactly `c`.
bool isLoneChar(const QString &text, qsizetype start, qsizetype end, char16_t c) {
    // A quote followed by a combining accent spans two code units, so the length test rejects it
    // although its first unit is a quote.
    return end - start == 1 && text.at(start) == QChar(c);
}

// A JsonStrict::Error from any entry leaves this function and is caught in decodeReply, so one
// misfit entry drops the whole reply, including the entries already read. That keeps a reply from
// being carried out in part.
std::optional<QList<AIFileEdit>> decodeReplyFiles(const QJsonArray &array) {
    QList<AIFileEdit> files;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonObject entry = JsonStrict::objectElement(array, i, QStringLiteral("files"));
        AIFileEdit edit;
        edit.path = JsonStrict::requiredString(entry, QStringLiteral("path"));
        // From here on a field that isn't present keeps the default of AIFileEdit: the action
        // stays "update", the content stays empty, and the image text and sizes stay unset.
        if (const auto action = JsonStrict::stringField(entry, QStringLiteral("action")); action.isPresent())
            edit.action = action.value;
        if (const auto content = JsonStrict::stringField(entry, QStringLiteral("content")); content.isPresent())
            edit.content = content.value;
        if (const auto svg = JsonStrict::stringField(entry, QStringLiteral("imageSVG")); svg.isPresent())
            edit.imageSVG = svg.value;
        if (const auto width = JsonStrict::integerField(entry, QStringLiteral("width")); width.isPresent())
            edit.width = width.value;
        if (const auto height = JsonStrict::integerField(entry, QStringLiteral("height")); height.isPresent())
            edit.height = height.value;
        files.append(std::move(edit));
    }
    return files;
}

} // namespace

// Puts the text together in a fixed order: project, open file, request. Each of the first two
// parts ends with a blank line, whichever branch wrote it, so the next part can be appended
// without a separator.
QString AIService::buildTurnText(const QString &prompt, const QString &fileText, const QString &fileName,
                                 const std::optional<ProjectContext> &project) {
    QString text;
    if (project)
        text = projectSection(*project);
    else
        text += QStringLiteral("No project folder is open, so you can only update the file currently open in the editor.\n\n");
    // The name decides, not the text. A named file without text is still described, with a
    // placeholder between the fences, while text without a name is left out.
    if (!fileName.isEmpty()) {
        // The 128 covers the fixed wording: the labels, fences and line breaks take 68 characters,
        // and the empty-file placeholder 19 more, which makes 87.
        text.reserve(text.size() + fileText.size() + fileName.size() + prompt.size() + 128);
        text += QStringLiteral("Currently open file: ") + fileName + QStringLiteral("\n\nIts current content:\n") + kTurnTextFence +
                QLatin1Char('\n');
        text += fileText.isEmpty() ? QStringLiteral("(the file is empty)") : fileText;
        text += QLatin1Char('\n') + kTurnTextFence + QStringLiteral("\n\n");
    } else {
        text += QStringLiteral("No file is currently open in the editor.\n\n");
    }
    text += QStringLiteral("User request:\n") + prompt;
    return text;
}

QString AIService::projectSection(const ProjectContext &project) {
    const QString head = QStringLiteral("Project folder: ") + project.name +
                         QStringLiteral("\nYou can create and update files anywhere inside this folder. Every \"path\" "
                                        "you return is relative to this folder's root.\n\nExisting project files:\n");
    // One allocation: a large project lists thousands of files.
    qsizetype size = head.size() + 2;
    // The 3 stands for the "- " before a path and the line break between paths.
    for (const QString &path : project.files) size += path.size() + 3;
    // The markers around one file take 19 characters, 13 before the text apart from the path and 6
    // after it, so 24 is enough. A 5-character path with 100 characters of text uses 124 of the
    // 129 counted.
    for (const ProjectContext::File &file : project.contents) size += file.path.size() + file.text.size() + 24;
    QString text;
    // The extra 128 leaves room for the closing note about omitted files: 91 fixed characters and
    // at most 19 digits.
    text.reserve(size + 128);
    text += head;
    // The line break goes before every path but the first, so the list ends without one and the
    // two breaks after the loop make exactly one blank line.
    for (qsizetype i = 0; i < project.files.size(); ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += QLatin1String("- ");
        text += project.files.at(i);
    }
    text += QLatin1String("\n\n");
    for (const ProjectContext::File &file : project.contents) {
        text += QLatin1String("--- ");
        text += file.path;
        text += QLatin1String(" ---\n```\n");
        text += file.text;
        text += QLatin1String("\n```\n\n");
    }
    if (project.omittedForBudget > 0)
        text += QLatin1Char('(') + QString::number(project.omittedForBudget) +
                QStringLiteral(" files not attached because of context limits: ask for their contents if you need them.)\n\n");
    return text;
}

const QString &AIService::systemPrompt() {
    // Built once and then handed out by reference. The text holds characters outside ASCII, such
    // as the long dash, hence fromUtf8. The field names it asks for are the ones decodeReply and
    // decodeReplyFiles look up, so renaming one means changing both sides.
    static const QString prompt = QString::fromUtf8(
R"PROMPT(You are an expert web developer working inside Corvallo Pro. You build and edit the files of the site the user is publishing over FTP. The user never sees raw code or JSON in the chat: your job is to return machine-readable instructions that the app turns into files on disk.

ALWAYS reply with a SINGLE JSON object and nothing else — no prose, no Markdown, no code fences around it. The object has this shape:

{
  "message": "short, human confirmation or explanation shown in the chat",
  "files": [
    { "path": "index.html", "action": "create", "content": "<the complete file>" },
    { "path": "assets/style.css", "action": "update", "content": "…" },
    { "path": "images/ny.png", "action": "create", "imageSVG": "<svg …>…</svg>", "width": 1200, "height": 630 }
  ],
  "question": "one short clarifying question, only when you cannot proceed"
}

Rules:
- If the request is ambiguous or you are missing something you need, return ONLY "question" (a single short question) and no "files". Prefer asking over guessing.
- Otherwise return "files" with every file to create or update, plus a short "message". Do not include "question" in that case.
- "path" is ALWAYS relative to the project root, using forward slashes (e.g. "index.html", "css/style.css", "images/logo.svg"). Never use an absolute path and never use ".." to climb out of the project.
- "action" is "create" for a new file or "update" for an existing one.
- "content" is the ENTIRE file, never a fragment or a diff.
- You can freely create and update HTML, CSS, JavaScript and SVG files: they are all plain text and fully supported.
- You CAN create raster image files too — PNG (.png), JPEG (.jpg/.jpeg) and WebP (.webp). You cannot output binary bytes, so instead describe the image as an SVG in the "imageSVG" field and the app rasterises it to real pixels at the path you give. Add "width" and "height" (in pixels) for the output size; if you omit them the app uses the SVG's own size or a sensible default. Use this whenever the user asks for a "png"/"jpg"/"jpeg"/"webp" file (e.g. "create ny.png"): return that file with "imageSVG" holding a self-contained SVG of the picture. Draw the whole illustration in the SVG (shapes, gradients, text). GIF is not supported. When a vector asset is fine, prefer a plain .svg file.
- Reuse the existing project files listed in the request instead of duplicating them: link the shared style sheet and scripts rather than repeating their code. If you need the contents of a file you were not given, ask for it with "question".
- Keep everything valid, tidy and compatible with modern browsers.
- Always write user-facing text and code comments in English.
- If the user only asks a question and wants no change, put the answer in "message" and omit "files".)PROMPT"
);
    return prompt;
}

// Walks from the first brace and tracks nesting depth, string state and escapes. From `Sure:
// {"a":"}"} done` it returns `{"a":"}"}`: the brace inside the string is passed over and the text
// around the object is dropped. It only balances braces; whether the result is JSON is for
// decodeReply to find out.
std::optional<QString> AIService::extractReplyObject(const QString &text) {
    const qsizetype before = text.indexOf(QLatin1Char('{'));
    if (before < 0) return std::nullopt;
    // The walk goes by user-perceived characters: a quote or brace that a
    // combining mark joins is another character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + before, text.size() - before);
    // Stays unset until a brace stands alone as a character. The one found by indexOf may carry a
    // combining mark, and then the walk goes on to a later one.
    std::optional<qsizetype> first;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    qsizetype start = 0;
    // The finder counts from the first brace, so `before` is added to get positions in the whole
    // text. It returns -1 past the end, which stops the loop.
    for (qsizetype end = finder.toNextBoundary(); end > 0; start = end, end = finder.toNextBoundary()) {
        const qsizetype a = before + start;
        const qsizetype b = before + end;
        if (!first) {
            if (isLoneChar(text, a, b, u'{')) {
                first = a;
                depth = 1;
            }
        } else if (inString) {
            // Must be tested before the quote: in `\"` the quote is consumed here and the string
            // goes on, while in `\\"` the second backslash is consumed and the quote closes the
            // string.
            if (escaped)
                escaped = false;
            else if (isLoneChar(text, a, b, u'\\'))
                escaped = true;
            else if (isLoneChar(text, a, b, u'"'))
                inString = false;
        } else if (isLoneChar(text, a, b, u'"')) {
            inString = true;
        } else if (isLoneChar(text, a, b, u'{')) {
            ++depth;
        } else if (isLoneChar(text, a, b, u'}')) {
            // For `{"a":{}}` the depth goes 1, 2, 1, and the last brace returns. `b` lies just
            // past that brace, so the length takes it in.
            if (depth == 1) return text.mid(*first, b - *first);
            --depth;
        }
    }
    // Reached when no lone opening brace was found or the object was never closed, as in an answer
    // cut off halfway.
    return std::nullopt;
}

std::optional<AIResponse> AIService::decodeReply(const QString &text) {
    const auto object = extractReplyObject(text);
    if (!object) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(object->toUtf8(), &error);
    // Balanced braces don't make JSON: `{a:1}` passes the extraction and is turned down here.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject reply = document.object();
    try {
        AIResponse response;
        response.message = JsonStrict::optionalString(reply, QStringLiteral("message"));
        // An array without elements gives a present but empty list; without an array `files` stays
        // unset.
        if (const auto files = JsonStrict::optionalArray(reply, QStringLiteral("files")))
            response.files = decodeReplyFiles(*files);
        response.question = JsonStrict::optionalString(reply, QStringLiteral("question"));
        return response;
    } catch (const JsonStrict::Error &) {
        return std::nullopt;
    }
}
