/*
 * Holds the starter snippets as a constant table of C strings and turns them into library values
 * on request. The store asks for them when it seeds a library, adding whole folders or just the
 * snippets whose names a folder of the same name lacks. Names in the table therefore decide what
 * counts as already present, while triggers and folder names decide what an expansion finds. Each
 * call builds its own list, so the caller may move parts out of it without touching the table.
 */
#include "palettes/snippet_starter.h"

// The starter library: ASCII, LF line breaks, no tabs, two-space indents (four
// in PHP), and no final line break except where a body is a file's head.

namespace {

// One table row. The pointers refer to string literals, which live as long as the program, so
// nothing here owns or frees memory.
struct StarterSnippet {
    // Seeding compares this name, after canonical composition, with the names already in the
    // folder and skips the snippet when it is there. It also serves as a second trigger when no
    // snippet's trigger matches: typing "debounce" would find "Debounce" even without its trigger.
    const char *name;
    // Written without the prefix, and made of lower-case ASCII letters and digits, which the
    // expansion's character check accepts. Triggers need to be distinct within a folder, since the
    // first match there wins. Across folders they may repeat: "table" stands in both HTML and
    // Markdown.
    const char *trigger;
    // Most bodies are raw strings that end at the first )~" sequence, so quotes, backslashes and
    // parentheses stand as they are. Line breaks and indents inside them are part of the text, and
    // reindenting the table would change what gets inserted. The two bodies written as ordinary
    // literals spell out their line breaks as \n, which keeps the final one visible. A body can't
    // hold a zero character, because the conversion stops there.
    const char *body;
};

// A folder's rows are stored inside it, so the whole table is one constant block without
// allocations.
struct StarterFolder {
    // The first four names are the ones the expansion looks for by language, ignoring case.
    // Renaming one here would end that preference for its snippets, and seeding would no longer
    // merge into a user's folder of the old name. Markdown has no language of its own, so its
    // snippets are reached through the fallback to the first match.
    const char *name;
    // The size is fixed: an eleventh row doesn't compile, but a missing one does. It would be
    // filled with null pointers and become a snippet with an empty name, trigger and body, so the
    // number has to change together with the rows.
    StarterSnippet snippets[10];
};

// The order counts. New folders are added to a library in this order, and when no match lies in
// the language's folder the first one wins. In a library holding just these folders, "table" typed
// in PHP code finds an HTML and a Markdown snippet, neither in the PHP folder, and gives the HTML
// one.
const StarterFolder kStarterFolders[] = {
    {"HTML",
     {
         {"HTML5 Boilerplate", "html5", R"~(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Page title</title>
  <link rel="stylesheet" href="styles.css">
</head>
<body>
  <h1>Page title</h1>
  <script src="script.js" defer></script>
</body>
</html>)~"},
         {"Meta Viewport", "viewport", R"~(<meta name="viewport" content="width=device-width, initial-scale=1">)~"},
         {"Link CSS / Preload", "csslink", R"~(<link rel="preload" href="fonts/main.woff2" as="font" type="font/woff2" crossorigin>
<link rel="stylesheet" href="css/styles.css">)~"},
         {"Responsive Picture", "picture", R"~(<picture>
  <source srcset="images/photo.avif" type="image/avif">
  <source srcset="images/photo.webp" type="image/webp">
  <img src="images/photo.jpg" alt="Description of the photo" width="800" height="600" loading="lazy">
</picture>)~"},
         {"Form with Labels", "form", R"~(<form action="/contact" method="post">
  <label for="name">Name</label>
  <input id="name" name="name" type="text" autocomplete="name" required>
  <label for="email">Email</label>
  <input id="email" name="email" type="email" autocomplete="email" required>
  <label for="message">Message</label>
  <textarea id="message" name="message" rows="5"></textarea>
  <button type="submit">Send</button>
</form>)~"},
         {"Basic Table", "table", R"~(<table>
  <caption>Table caption</caption>
  <thead>
    <tr>
      <th scope="col">Name</th>
      <th scope="col">Value</th>
    </tr>
  </thead>
  <tbody>
    <tr>
      <td>Item</td>
      <td>1</td>
    </tr>
  </tbody>
</table>)~"},
         {"Video Player", "video", R"~(<video controls width="640" height="360" preload="metadata" poster="images/poster.jpg">
  <source src="media/video.webm" type="video/webm">
  <source src="media/video.mp4" type="video/mp4">
  <p>Your browser can't play this video. <a href="media/video.mp4">Download it</a> instead.</p>
</video>)~"},
         {"Navigation List", "nav", R"~(<nav aria-label="Main">
  <ul>
    <li><a href="/">Home</a></li>
    <li><a href="/about.html">About</a></li>
    <li><a href="/contact.html">Contact</a></li>
  </ul>
</nav>)~"},
         {"Details / Summary", "details", R"~(<details>
  <summary>More information</summary>
  <p>Hidden content revealed when the summary is clicked.</p>
</details>)~"},
         {"Open Graph Meta", "og", R"~(<meta property="og:title" content="Page title">
<meta property="og:description" content="A short description of the page.">
<meta property="og:type" content="website">
<meta property="og:url" content="https://example.com/page.html">
<meta property="og:image" content="https://example.com/images/share.jpg">)~"},
     }},
    {"CSS",
     {
         {"Box-sizing Reset", "reset", R"~(*,
*::before,
*::after {
  box-sizing: border-box;
}

body {
  margin: 0;
})~"},
         {"Flex Center", "flcenter", R"~(.center {
  display: flex;
  align-items: center;
  justify-content: center;
})~"},
         {"Responsive Grid", "grid", R"~(.grid {
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(240px, 1fr));
  gap: 1rem;
})~"},
         {"Mobile Media Query", "mq", R"~(@media (max-width: 600px) {

})~"},
         {"CSS Variables", "vars", R"~(:root {
  --color-text: #222222;
  --color-accent: #0066cc;
  --space: 1rem;
}

a {
  color: var(--color-accent);
})~"},
         {"Hover Transition", "hover", R"~(.button {
  transition: background-color 0.2s ease, transform 0.2s ease;
}

.button:hover,
.button:focus-visible {
  background-color: #0052a3;
  transform: translateY(-2px);
})~"},
         {"Fluid Type clamp()", "clamp", R"~(h1 {
  font-size: clamp(1.75rem, 1rem + 4vw, 3rem);
})~"},
         {"Sticky Header", "sticky", R"~(.site-header {
  position: sticky;
  top: 0;
  z-index: 10;
  background-color: #ffffff;
})~"},
         {"Visually Hidden", "vh", R"~(.visually-hidden {
  position: absolute;
  width: 1px;
  height: 1px;
  padding: 0;
  margin: -1px;
  overflow: hidden;
  clip: rect(0, 0, 0, 0);
  white-space: nowrap;
  border: 0;
})~"},
         {"Fade-in Keyframes", "fadein", R"~(@keyframes fade-in {
  from {
    opacity: 0;
  }
  to {
    opacity: 1;
  }
}

.fade-in {
  animation: fade-in 0.4s ease-out both;
})~"},
     }},
    {"JavaScript",
     {
         {"Query & Listen", "qs", R"~(const button = document.querySelector('.button');
button.addEventListener('click', (event) => {
  event.preventDefault();
});)~"},
         {"Fetch GET (async)", "fetch", R"~(async function getJSON(url) {
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`Request failed with status ${response.status}`);
  }
  return response.json();
})~"},
         {"Debounce", "debounce", R"~(function debounce(fn, delay = 250) {
  let timer;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), delay);
  };
})~"},
         {"DOMContentLoaded", "ready", R"~(document.addEventListener('DOMContentLoaded', () => {
  // The document is parsed: its elements can be queried here.
});)~"},
         {"localStorage Get/Set", "ls", R"~(const key = 'settings';
localStorage.setItem(key, JSON.stringify({ theme: 'dark' }));
const settings = JSON.parse(localStorage.getItem(key) ?? '{}');)~"},
         {"Map / Filter / Reduce", "mfr", R"~(const total = items
  .filter((item) => item.active)
  .map((item) => item.price)
  .reduce((sum, price) => sum + price, 0);)~"},
         {"IntersectionObserver", "io", R"~(const observer = new IntersectionObserver((entries) => {
  entries.forEach((entry) => {
    if (entry.isIntersecting) {
      entry.target.classList.add('is-visible');
      observer.unobserve(entry.target);
    }
  });
}, { threshold: 0.1 });

document.querySelectorAll('.reveal').forEach((element) => observer.observe(element));)~"},
         {"Copy to Clipboard", "copy", R"~(async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (error) {
    return false;
  }
})~"},
         {"Toggle Class", "toggle", R"~(const menuButton = document.querySelector('.menu-button');
menuButton.addEventListener('click', () => {
  const open = document.body.classList.toggle('menu-open');
  menuButton.setAttribute('aria-expanded', String(open));
});)~"},
         {"Template Render", "tmpl", R"~(const template = document.querySelector('#item-template');
const list = document.querySelector('#item-list');
for (const item of [{ name: 'First' }, { name: 'Second' }]) {
  const row = template.content.cloneNode(true);
  row.querySelector('.name').textContent = item.name;
  list.append(row);
})~"},
     }},
    {"PHP",
     {
         {"PHP Strict Header", "php", "<?php\ndeclare(strict_types=1);\n"},
         {"PDO Prepared Query", "pdo", R"~($pdo = new PDO('mysql:host=localhost;dbname=site;charset=utf8mb4', getenv('DB_USER'), getenv('DB_PASSWORD'), [
    PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
    PDO::ATTR_DEFAULT_FETCH_MODE => PDO::FETCH_ASSOC,
]);
$statement = $pdo->prepare('SELECT id, title FROM posts WHERE id = :id');
$statement->execute(['id' => $id]);
$post = $statement->fetch();)~"},
         {"Handle POST Form", "post", R"~(if ($_SERVER['REQUEST_METHOD'] === 'POST') {
    $name = trim($_POST['name'] ?? '');
    $email = filter_input(INPUT_POST, 'email', FILTER_VALIDATE_EMAIL);
    if ($name === '' || !$email) {
        http_response_code(422);
        exit('Please enter your name and a valid email address.');
    }
    // Store or send the message here.
    header('Location: thanks.html', true, 303);
    exit;
})~"},
         {"JSON Response", "json", R"~(header('Content-Type: application/json; charset=utf-8');
echo json_encode(['ok' => true, 'data' => $data], JSON_THROW_ON_ERROR | JSON_UNESCAPED_SLASHES);
exit;)~"},
         {"Foreach Loop", "foreach", R"~(foreach ($items as $key => $value) {
    echo htmlspecialchars($key . ': ' . $value, ENT_QUOTES, 'UTF-8'), '<br>';
})~"},
         {"Include Template", "inc", R"~($title = 'Page title';
require __DIR__ . '/includes/header.php';
// Page content.
require __DIR__ . '/includes/footer.php';)~"},
         {"Session Login Check", "session", R"~(session_start();
if (empty($_SESSION['user_id'])) {
    header('Location: /login.php', true, 303);
    exit;
})~"},
         {"File Upload", "upload", R"~($allowed = ['image/jpeg' => 'jpg', 'image/png' => 'png', 'image/webp' => 'webp'];
$file = $_FILES['upload'] ?? null;
if ($file && $file['error'] === UPLOAD_ERR_OK && $file['size'] <= 2 * 1024 * 1024) {
    $type = (new finfo(FILEINFO_MIME_TYPE))->file($file['tmp_name']);
    if (isset($allowed[$type])) {
        $name = bin2hex(random_bytes(16)) . '.' . $allowed[$type];
        move_uploaded_file($file['tmp_name'], __DIR__ . '/uploads/' . $name);
    }
})~"},
         {"Typed Function", "func", R"~(function formatPrice(float $amount, string $currency = 'EUR'): string
{
    return number_format($amount, 2) . ' ' . $currency;
})~"},
         {"Escape Output", "esc", R"~(echo htmlspecialchars($text, ENT_QUOTES | ENT_SUBSTITUTE, 'UTF-8');)~"},
     }},
    {"Markdown",
     {
         {"Heading & Paragraph", "h", R"~(# Heading

A paragraph of text.)~"},
         {"Link & Image", "link", R"~([Link text](https://example.com "Link title")

![Alt text](images/picture.jpg "Image title"))~"},
         {"Lists", "list", R"~(- First item
- Second item
  - Nested item

1. First step
2. Second step)~"},
         {"Code Block", "code", R"~(```js
console.log('Hello, world!');
```)~"},
         {"Table", "table", R"~(| Column | Column |
| ------ | ------ |
| Cell   | Cell   |)~"},
         {"Blockquote", "quote", R"~(> A quoted paragraph.
> It can span several lines.)~"},
         {"Task List", "task", R"~(- [x] Write the draft
- [ ] Review the draft
- [ ] Publish)~"},
         {"Emphasis", "em", R"~(*Italic*, **bold**, ***bold italic*** and ~~strikethrough~~ text.)~"},
         {"Front Matter", "front", "---\ntitle: Post title\ndate: 2026-01-01\ntags: [web, css]\n---\n"},
         {"Collapsible Details", "collapse", R"~(<details>
<summary>Click to expand</summary>

Hidden content, written in **Markdown**.

</details>)~"},
     }},
};

} // namespace

// Walks the table once and copies each row into strings of its own. Identifiers differ from call
// to call, so a caller that wants to know whether a starter is already in a library has to compare
// names, as seeding does.
QList<TRVSnippetFolder> starterSnippetFolders() {
    QList<TRVSnippetFolder> folders;
    for (const StarterFolder &starter : kStarterFolders) {
        // The snippet list starts empty and is filled below. The Latin-1 conversion makes one
        // character of each byte, which is exact for ASCII. A letter outside ASCII, saved as
        // UTF-8, would come out wrong: the two bytes C3 A9 of "é" would become "Ã©".
        TRVSnippetFolder folder{QUuid::createUuid(), QString::fromLatin1(starter.name), {}};
        // Each snippet needs an identifier of its own, because the store finds, edits and deletes
        // snippets by identifier alone, whichever folder they are in, and its encoding cache is
        // keyed by it.
        for (const StarterSnippet &snippet : starter.snippets)
            folder.snippets.append(TRVSnippet{QUuid::createUuid(), QString::fromLatin1(snippet.name),
                                              QString::fromLatin1(snippet.trigger),
                                              QString::fromLatin1(snippet.body)});
        // Moved in once its snippets are complete, so the filled list isn't copied; `folder` is
        // not used after this.
        folders.append(std::move(folder));
    }
    return folders;
}
