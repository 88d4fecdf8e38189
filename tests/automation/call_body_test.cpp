// A call body read with its long plain argument strings left raw gives the
// same verdict and the same arguments as QJsonDocument::fromJson on the
// whole body, however hostile the body.

#include "automation/call_body.h"
#include "automation/tool_catalog_entry.h"

#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// The shortest string that may stay raw: a text of K bytes qualifies, one of K - 1 is parsed as
// usual.
constexpr qsizetype K = kRawArgumentMinimum;

// `size` bytes of Base64's alphabet, "+" and "/" included.
QByteArray plainText(qsizetype size, int shift = 0) {
    // `shift` picks the starting letter, so two texts of one length can differ: shift 0 starts
    // with "ABC", shift 1 with "BCD".
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray text(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) text[i] = alphabet[(i + shift) % 64];
    return text;
}

// Accepts any tool and argument name, which leaves length, content and position in the body to
// decide what stays raw.
bool keepsEverything(QStringView, QStringView) { return true; }

// The body's arguments with the raw strings put back.
QJsonDocument withRawPutBack(const TRVCallBody &read) {
    // With nothing raw the document goes back untouched. Rebuilding it would turn a null document
    // or a top-level array into an object and spoil the comparison.
    if (read.raw.isEmpty()) return read.json;
    QJsonObject call = read.json.object();
    // This is a separate value from the one inside `call`, so it has to be inserted again once the
    // raw strings are in.
    QJsonObject arguments = call.value("arguments").toObject();
    for (const TRVRawArgument &raw : read.raw) arguments.insert(raw.name, QString::fromLatin1(raw.text));
    call.insert("arguments", arguments);
    return QJsonDocument(call);
}

// Compares a read with the parser's on the whole body; the number of strings left raw.
qsizetype expectSameAsWholeParse(const QByteArray &body, TRVKeepsRawArgument keepsRaw) {
    const QJsonDocument whole = QJsonDocument::fromJson(body);
    // The raw texts in `read` point into `body`, so `body` must stay alive and unchanged as long
    // as they are used.
    const TRVCallBody read = readCallBody(body, keepsRaw);
    // A null document is how the parser reports a refused body; both reads must refuse the same
    // ones.
    EXPECT_EQ(read.json.isNull(), whole.isNull());
    EXPECT_TRUE(withRawPutBack(read) == whole);
    const QJsonObject arguments = read.json.object().value("arguments").toObject();
    for (const TRVRawArgument &raw : read.raw) {
        // The parsed document keeps the argument's name with an empty string as its value, so code
        // that takes the argument from there instead of from `raw` gets no content.
        EXPECT_EQ(arguments.value(raw.name), QJsonValue(QString())) << raw.name.toStdString();
        EXPECT_GE(raw.text.size(), K);
        // A view into the body, never a copy.
        EXPECT_TRUE(raw.text.data() > body.constData() && raw.text.data() + raw.text.size() < body.constEnd());
        // The tool's name comes from the finished parse, so this also holds when "tool" stands
        // after "arguments". A null `keepsRaw` must leave the list empty, or this line would call
        // through it.
        EXPECT_TRUE(keepsRaw(read.json.object().value("tool").toString(), raw.name));
    }
    return read.raw.size();
}

// `arguments` is the inside of the object without its braces, and nothing is escaped or checked,
// so a case can break the JSON on purpose. member("p", "x") gives
// {"tool":"remote.upload","arguments":{"p":"x"}}.
QByteArray uploadBody(const QByteArray &arguments, const QByteArray &tool = "remote.upload") {
    return R"({"tool":")" + tool + R"(","arguments":{)" + arguments + "}}";
}

// Name and text go in as they are: a backslash or quote passed here reaches the body unescaped.
QByteArray member(const QByteArray &name, const QByteArray &text) { return '"' + name + R"(":")" + text + '"'; }

struct CallBodyCase {
    const char *name;
    QByteArray body;
    qsizetype raw; // strings left raw when the tool takes every one
};

QList<CallBodyCase> callBodyCases() {
    // A few bytes above the minimum, so that a case expecting 0 with this text fails to stay raw
    // for its own reason and not for length.
    const QByteArray L = plainText(K + 5);
    const QByteArray path = member("path", "/www/a.bin");
    // Length alone isn't enough. An escape, a non-ASCII byte, a control character or DEL inside
    // the string gives 0, even where the JSON is valid. The string must also be a direct member of
    // the top object's "arguments": one inside a nested object, an array or another member gives
    // 0. A member name used twice gives 0 as well, since a raw string is known by its name only.
    // Bad syntax elsewhere, such as a trailing comma or 01, gives 0 however plain the long string
    // is.
    return {
        {"plain", uploadBody(path + "," + member("contentBase64", L)), 1},
        {"exactly the minimum", uploadBody(path + "," + member("contentBase64", plainText(K))), 1},
        {"one short of it", uploadBody(path + "," + member("contentBase64", plainText(K - 1)) + "," + member("p", "x")), 0},
        {"one over it", uploadBody(member("contentBase64", plainText(K + 1)) + "," + path), 1},
        {"escape inside", uploadBody(member("contentBase64", L.left(K / 2) + "\\n" + L)), 0},
        {"escaped quote at the edge", uploadBody(member("contentBase64", plainText(K - 1) + "\\\"" + "AB")), 0},
        {"escaped backslash last", uploadBody(member("contentBase64", L + "\\\\")), 0},
        {"escaped slash", uploadBody(member("contentBase64", L + "\\/")), 0},
        {"unicode escape", uploadBody(member("contentBase64", L + "\\u0041")), 0},
        {"non-ASCII", uploadBody(member("contentBase64", L + "\xC3\xA9")), 0},
        {"not UTF-8", uploadBody(member("contentBase64", L + "\xFF")), 0},
        {"control character", uploadBody(member("contentBase64", L + "\x01")), 0},
        {"tab", uploadBody(member("contentBase64", L + "\t")), 0},
        {"DEL", uploadBody(member("contentBase64", L + "\x7F")), 0},
        {"NUL", uploadBody(member("contentBase64", L + QByteArray(1, '\0') + "A")), 0},
        {"quote at the edge", uploadBody(member("contentBase64", plainText(K - 1) + "\"" + "ABC")), 0},
        {"quote past the edge", uploadBody(member("contentBase64", plainText(K) + "\"" + "ABC")), 0},
        {"duplicate member", uploadBody(member("contentBase64", L) + "," + member("contentBase64", plainText(K, 1))), 0},
        {"duplicate member, one short", uploadBody(member("contentBase64", L) + "," + member("contentBase64", "QUJD")), 0},
        {"duplicate arguments", uploadBody(member("contentBase64", L)) + R"(,"arguments":{"path":"/b"}})", 0},
        {"duplicate arguments before",
         R"({"arguments":{"path":"/b"},"tool":"remote.upload","arguments":{)" + member("contentBase64", L) + "}}", 0},
        {"arguments nested in another member",
         R"({"tool":"remote.upload","meta":{"arguments":{)" + member("contentBase64", L) + R"(}},"arguments":{"a":1}})", 0},
        {"object inside the arguments", uploadBody(R"("inner":{)" + member("contentBase64", L) + "}"), 0},
        {"array inside the arguments", uploadBody(R"("list":[")" + L + R"(",{"a":[1,"]"]}],)" + member("b", L)), 1},
        {"arguments an array", R"({"tool":"remote.upload","arguments":[")" + L + R"("]})", 0},
        {"arguments a string", R"({"tool":"remote.upload","arguments":")" + L + R"("})", 0},
        {"escaped arguments key", R"({"tool":"remote.upload","argu\u006dents":{)" + member("contentBase64", L) + "}}", 0},
        {"escaped member key", uploadBody(member("content\\u0042ase64", L)), 0},
        {"non-ASCII member key", uploadBody(member("caf\xC3\xA9", L)), 0},
        {"long key", uploadBody(member(L, "QUJD")), 0},
        {"two long strings", uploadBody(member("text", plainText(K, 3)) + "," + member("contentBase64", L)), 2},
        {"arguments before the tool", R"({"arguments":{)" + member("contentBase64", L) + R"(},"tool":"remote.upload"})", 1},
        {"whitespace everywhere",
         " \r\n{ \"tool\"\t:\n\"remote.upload\" ,\r\n \"arguments\" : {\n\t\"path\" :\"/a\" , \"contentBase64\"\r:\r\"" + L +
             "\"\n}\n}\n\t ",
         1},
        {"form feed between tokens", uploadBody("\"contentBase64\":\f\"" + L + "\""), 0},
        {"garbage after", uploadBody(member("contentBase64", L)) + " x", 0},
        {"second document after", uploadBody(member("contentBase64", L)) + "{}", 0},
        {"trailing comma", uploadBody(member("contentBase64", L) + ","), 0},
        {"missing comma", uploadBody(member("contentBase64", L) + " " + path), 0},
        {"unclosed", uploadBody(member("contentBase64", L)).chopped(1), 0},
        {"bad literal beside", uploadBody(member("contentBase64", L) + R"(,"b":tru)"), 0},
        {"bad number beside", uploadBody(member("contentBase64", L) + R"(,"b":01)"), 0},
        {"literals and numbers", uploadBody(R"("n":-1.5e+3,"t":true,"f":false,"z":null,"e":2E-2,)" + member("contentBase64", L)), 1},
        {"escapes in a short string before", uploadBody(R"("path":"a\\","q":"\"}",)" + member("contentBase64", L)), 1},
        {"raw bytes in a short string before", uploadBody("\"path\":\"\xFF\x01\",\"contentBase64\":\"" + L + "\""), 0},
        {"deep nesting beside",
         R"({"tool":"remote.upload","deep":[[[[{"a":[{"b":"}]"}]}]]]],"arguments":{)" + member("contentBase64", L) + "}}", 1},
        {"top level array", "[" + uploadBody(member("contentBase64", L)) + "]", 0},
        {"long tool", R"({"tool":")" + L + R"(","arguments":{}})", 0},
        {"long string beside the arguments", R"({"tool":"remote.upload","arguments":{},"x":")" + L + R"("})", 0},
        {"byte order mark", "\xEF\xBB\xBF" + uploadBody(member("contentBase64", L)), 0},
        {"empty", QByteArray(), 0},
    };
}

TEST(CallBody, theTableReadsAsTheWholeParse) {
    for (const CallBodyCase &c : callBodyCases()) {
        SCOPED_TRACE(c.name);
        // The count matters as much as the equality: a reader that parsed each body whole would
        // pass every comparison and fail only here, where 1 or 2 is expected.
        EXPECT_EQ(expectSameAsWholeParse(c.body, keepsEverything), c.raw);
        // Nothing is left raw when no tool asks for it.
        EXPECT_EQ(expectSameAsWholeParse(c.body, nullptr), 0);
    }
}

// The server's own choice: only remote.upload's and remote.createFile's
// "contentBase64" stay raw; everything else is put back or parsed whole.
TEST(CallBody, onlyTheToolsThatDecodeFromTheBodyGetARawString) {
    // Long enough to stay raw under any name, so in these cases the tool and the argument name
    // make the difference.
    const QByteArray L = plainText(K + 8);
    const struct {
        const char *name;
        QByteArray body;
        // The names expected to stay raw, in the order they stand in the body.
        QStringList raw;
    } cases[] = {
        {"upload", uploadBody(member("path", "/a") + "," + member("contentBase64", L)), {"contentBase64"}},
        {"create", uploadBody(member("contentBase64", L), "remote.createFile"), {"contentBase64"}},
        {"upload with a long text", uploadBody(member("text", L) + "," + member("contentBase64", L)), {"contentBase64"}},
        {"upload with a long path", uploadBody(member("path", L) + "," + member("contentBase64", "QUJD")), {}},
        {"upload with a long window", uploadBody(member("window", L) + "," + member("contentBase64", L)), {"contentBase64"}},
        {"another tool", uploadBody(member("text", L) + "," + member("contentBase64", L), "files.write"), {}},
        {"no tool", R"({"arguments":{)" + member("contentBase64", L) + "}}", {}},
        {"tool not a string", R"({"tool":1,"arguments":{)" + member("contentBase64", L) + "}}", {}},
    };
    // A long "text" or "window" beside "contentBase64" must come out parsed while its neighbour
    // stays raw, so the choice is made for each argument, not for the call. Without a tool name
    // that is a string nothing stays raw.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expectSameAsWholeParse(c.body, &TRVToolCatalog::takesRawArgument), c.raw.size());
        QStringList names;
        // The helper above returns only a number, so the body is read a second time for the names;
        // two reads of one body must agree.
        for (const TRVRawArgument &raw : readCallBody(c.body, &TRVToolCatalog::takesRawArgument).raw)
            names.append(raw.name);
        EXPECT_EQ(names, c.raw);
    }
}

// Bodies built from random members, then cut, spliced and sprinkled with
// bytes the scanner must not take for plain text (fixed seeds).
TEST(CallBodyFuzz, hostileBodiesReadAsTheWholeParse) {
    // NUL is built with an explicit length because a "\0" literal would convert to an empty array.
    // The last piece can open a second "arguments" object in the middle of a body.
    const QByteArray hostile[] = {"\"", "\\", "\\\"", "\x01", "\xFF", "\xC3\xA9", "{", "}", "[", "]", ",", ":",
                                  " ", "\t", QByteArray(1, '\0'), "\x7F", "\\u0022", "\"arguments\":{"};
    const char *tools[] = {"remote.upload", "remote.createFile", "files.write", ""};
    // Totals over all seeds, checked at the end so that the test can't pass by comparing nothing
    // but refused or fully parsed bodies.
    qsizetype raw = 0;
    qsizetype valid = 0;
    for (quint32 seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        QRandomGenerator random(seed);
        // Zero to two blanks of the four kinds JSON allows between tokens.
        auto space = [&] {
            static const char blanks[] = " \t\r\n";
            QByteArray s;
            for (int n = int(random.bounded(3)); n > 0; --n) s += blanks[random.bounded(4)];
            return s;
        };
        // Positions count from the start of `arguments` at first and are moved once the text
        // before it is known.
        QList<qsizetype> edges; // where long strings start and end
        QByteArray arguments = "{" + space();
        const int members = 1 + int(random.bounded(4));
        for (int i = 0; i < members; ++i) {
            if (i) arguments += space() + "," + space();
            // A duplicate name one time in eight.
            const char *names[] = {"contentBase64", "text", "path", "window"};
            // `i` stays below 4, so it is a valid index and gives distinct names by default. The
            // random draw may also hit `i` itself or a name not used yet, so it doesn't always
            // produce a duplicate.
            const int name = random.bounded(8) ? i : int(random.bounded(4));
            arguments += '"' + QByteArray(names[name]) + '"' + space() + ":" + space();
            switch (random.bounded(5)) {
            case 0:
            case 1: {
                edges.append(arguments.size());
                // Lengths run from K - 2 to K + 5, on both sides of the minimum. The edges are
                // taken just before the opening quote and just after the closing one.
                arguments += '"' + plainText(K - 2 + random.bounded(8), int(random.bounded(64))) + '"';
                edges.append(arguments.size());
                break;
            }
            case 2: arguments += R"("/www/a\"b")"; break;
            case 3: arguments += QByteArray::number(qint64(random.bounded(1000)) - 500); break;
            // The string is long enough but sits in an array in a nested object, so it must be
            // parsed. The "}" in quotes would mislead a scanner that counts brackets without
            // following strings.
            default: arguments += R"({"a":["}",")" + plainText(K + 1) + R"("]})"; break;
            }
        }
        arguments += space() + "}";
        QByteArray body = "{" + space() + R"("tool")" + space() + ":" + space() + '"' + tools[random.bounded(4)] + '"' +
                          space() + "," + space() + R"("arguments")" + space() + ":" + space();
        // `body` holds only the part before the arguments here, so its size is the offset to add:
        // with 40 bytes in front, edge 20 becomes 60. This has to come before the arguments are
        // appended.
        for (qsizetype &edge : edges) edge += body.size();
        body += arguments + space() + "}" + space();

        // Each seed reads clean, then with a few hostile edits.
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            // Even rounds accept every name, odd ones use the catalogue's rule. The first round
            // reads the body unedited; later ones see the edits pile up.
            const TRVKeepsRawArgument keeps = round % 2 ? &TRVToolCatalog::takesRawArgument : keepsEverything;
            raw += expectSameAsWholeParse(body, keeps);
            valid += !QJsonDocument::fromJson(body).isNull();
            const int edits = 1 + int(random.bounded(2));
            // The check for an empty body is needed because a truncation at 0 leaves no position
            // to draw. The next round then reads the empty body.
            for (int e = 0; e < edits && !body.isEmpty(); ++e) {
                // Near a long string's edge half the time.
                qsizetype at = random.bounded(body.size());
                // Lands within four bytes of an edge. Edits move the text but not the stored
                // edges, so after the first edit they are approximate, and the clamp keeps the
                // position inside a body that has shrunk.
                if (!edges.isEmpty() && random.bounded(2))
                    at = std::clamp<qsizetype>(edges[random.bounded(edges.size())] + random.bounded(9) - 4, 0,
                                               body.size() - 1);
                const QByteArray &piece = hostile[random.bounded(int(std::size(hostile)))];
                // Insert a piece, overwrite one byte with it, drop one to three bytes, or cut off
                // the rest.
                switch (random.bounded(4)) {
                case 0: body.insert(at, piece); break;
                case 1: body.replace(at, 1, piece); break;
                case 2: body.remove(at, 1 + random.bounded(3)); break;
                default: body.truncate(at); break;
                }
            }
        }
    }
    // The fuzz reaches both paths.
    EXPECT_GT(raw, 80);
    // There are 600 reads. The 150 unedited bodies are all valid, so passing 200 takes edited
    // bodies that still parse.
    EXPECT_GT(valid, 200);
}

} // namespace

TEST(CallBody, aKeyTwiceInOneObjectIsFoundAsTheParserReadsKeys) {
    const struct {
        const char *body;
        // The repeated key as decoded, or nothing. An empty key that repeats gives an empty
        // string, which is not the same as no value.
        std::optional<QString> key;
    } cases[] = {
        {R"({"a":1,"b":2})", std::nullopt},
        {R"({"a":1,"a":2})", "a"},
        {R"({"a":{"b":1},"c":{"b":2}})", std::nullopt},              // one per object
        {R"({"a":[{"b":1},{"b":2}]})", std::nullopt},
        {R"({"a":{"b":1,"c":[1,{"d":1,"d":2}]}})", "d"},              // deep inside
        {R"({"a":"\"a\":1,","b":2})", std::nullopt},                   // a key's text inside a value
        {R"({"tool":"x","\u0074ool":"y"})", "tool"},                    // the same key escaped
        {R"({"a\\":1,"a\\\\":2,"a\\":3})", "a\\"},
        {R"(["a","a"])", std::nullopt},                                // array items aren't keys
        {R"({"":1,"":2})", ""},
        {R"({"a":1,"a")", "a"},                                         // the parser refuses it anyway
        {R"({"a":"unterminated)", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(duplicateJsonKey(QByteArrayView(c.body)), c.key);
    }
    // Linear in the escapes: a long escaped string and deep nesting end quickly.
    const QByteArray escapes = R"({"a":")" + QByteArray("\\n").repeated(4'000'000) + R"(","a":1})";
    // The second "a" comes after eight million bytes of escapes, so finding it shows that the scan
    // got through the whole string.
    EXPECT_EQ(duplicateJsonKey(escapes), QString("a"));
    // None of the 100,000 arrays is closed, so the input ends at full depth, and the answer is
    // still that no key repeats.
    EXPECT_EQ(duplicateJsonKey(QByteArray(100'000, '[')), std::nullopt);
}
