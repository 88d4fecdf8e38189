<?php
// Opening hours and a small table booking form.

$hours = [
    1 => ['Monday', null],
    2 => ['Tuesday', null],
    3 => ['Wednesday', ['10:00', '18:00']],
    4 => ['Thursday', ['10:00', '18:00']],
    5 => ['Friday', ['10:00', '22:00']],
    6 => ['Saturday', ['09:00', '19:00']],
    7 => ['Sunday', ['09:00', '17:00']],
];

$today = (int) date('N');
$now = date('H:i');
$todayHours = $hours[$today][1];
$isOpen = $todayHours !== null && $now >= $todayHours[0] && $now < $todayHours[1];

function e(string $text): string
{
    return htmlspecialchars($text, ENT_QUOTES, 'UTF-8');
}

$name = trim($_POST['name'] ?? '');
$guests = (int) ($_POST['guests'] ?? 2);
$guests = max(1, min(8, $guests));
$booked = $_SERVER['REQUEST_METHOD'] === 'POST' && $name !== '';
?>
<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Visit — Divov Ovevo</title>
  <link rel="icon" href="images/logo.svg" type="image/svg+xml">
  <link rel="stylesheet" href="css/style.css">
</head>
<body>
  <header class="site-header">
    <div class="wrap">
      <a class="brand" href="Home.dc.html">
        <img src="images/logo.svg" alt="" width="40" height="40">
        Divov Ovevo
      </a>
      <nav class="site-nav" aria-label="Main">
        <a href="Home.dc.html">Home</a>
        <a href="teas.html">Teas</a>
        <a href="visit.php">Visit</a>
      </nav>
    </div>
  </header>

  <main class="wrap">
    <section>
      <p class="eyebrow">Find us</p>
      <h1>Come up the mountain road</h1>
      <p class="lead">
        Follow the road until it ends, then walk the last hundred steps past the plum tree.
        Right now we are
        <span class="status <?= $isOpen ? 'open' : 'closed' ?>"><?= $isOpen ? 'open' : 'closed' ?></span>.
      </p>
    </section>

    <section class="visit">
      <table class="hours">
        <caption class="eyebrow">Opening hours</caption>
        <?php foreach ($hours as $day => [$label, $times]): ?>
          <tr class="<?= $day === $today ? 'today' : '' ?>">
            <th scope="row"><?= e($label) ?></th>
            <td><?= $times === null ? 'Closed' : e($times[0] . ' – ' . $times[1]) ?></td>
          </tr>
        <?php endforeach; ?>
      </table>

      <?php if ($booked): ?>
        <p class="thanks">
          Thank you, <?= e($name) ?>! We will keep a table by the window for
          <?= $guests ?> <?= $guests === 1 ? 'guest' : 'guests' ?>.
        </p>
      <?php else: ?>
        <form class="booking" method="post" action="visit.php">
          <h2>Book a table</h2>
          <label>Your name
            <input name="name" required maxlength="80" autocomplete="name">
          </label>
          <label>Guests
            <select name="guests">
              <?php for ($n = 1; $n <= 8; $n++): ?>
                <option value="<?= $n ?>" <?= $n === 2 ? 'selected' : '' ?>><?= $n ?></option>
              <?php endfor; ?>
            </select>
          </label>
          <label>A note for the kitchen
            <textarea name="note" rows="3" maxlength="400"></textarea>
          </label>
          <button class="button" type="submit">Reserve</button>
        </form>
      <?php endif; ?>
    </section>
  </main>

  <footer class="site-footer">
    <div class="wrap">
      <span>Divov Ovevo · End of the mountain road · Open Wednesday to Sunday</span>
      <span><a href="Home.dc.html">Back to the house</a></span>
    </div>
  </footer>

  <script src="js/site.js" defer></script>
</body>
</html>
