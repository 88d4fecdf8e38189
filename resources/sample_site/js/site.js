// Divov Ovevo — small touches for the tea house pages.

(function () {
  "use strict";

  // Mark the page we are on in the navigation.
  function markCurrentPage() {
    var here = location.pathname.split("/").pop() || "Home.dc.html";
    document.querySelectorAll(".site-nav a").forEach(function (link) {
      if (link.getAttribute("href") === here) {
        link.classList.add("current");
        link.setAttribute("aria-current", "page");
      }
    });
  }

  // A greeting that follows the seasons of the garden.
  var seasons = [
    { months: [2, 3, 4], title: "Spring on the terraces.", text: "The first green tea of the year is drying on the racks." },
    { months: [5, 6, 7], title: "Long summer evenings.", text: "Lanterns go up on Fridays; stay for the last pot." },
    { months: [8, 9, 10], title: "Plums and smoke.", text: "The dark teas are back, and so is the wood stove." },
    { months: [11, 0, 1], title: "Snow on the road.", text: "We rest until spring. The kettle will be waiting." }
  ];

  function showSeason() {
    var box = document.getElementById("season");
    if (!box) return;
    var month = new Date().getMonth();
    var season = seasons.find(function (s) { return s.months.indexOf(month) !== -1; });
    var text = box.querySelector("p");
    text.innerHTML = "";
    var title = document.createElement("strong");
    title.textContent = season.title + " ";
    text.appendChild(title);
    text.appendChild(document.createTextNode(season.text));
  }

  // Steeping timers on the tea list.
  function formatTime(seconds) {
    var m = Math.floor(seconds / 60);
    var s = seconds % 60;
    return m + ":" + (s < 10 ? "0" : "") + s;
  }

  function setUpTimers() {
    document.querySelectorAll(".tea[data-steep]").forEach(function (tea) {
      var button = tea.querySelector("button");
      var display = tea.querySelector(".timer");
      var label = button.textContent;
      var handle = null;

      button.addEventListener("click", function () {
        if (handle !== null) {
          clearInterval(handle);
          handle = null;
          button.textContent = label;
          display.textContent = "";
          return;
        }
        var left = parseInt(tea.dataset.steep, 10);
        display.textContent = formatTime(left);
        button.textContent = "Stop";
        handle = setInterval(function () {
          left -= 1;
          if (left <= 0) {
            clearInterval(handle);
            handle = null;
            button.textContent = label;
            display.textContent = "Ready — enjoy!";
            return;
          }
          display.textContent = formatTime(left);
        }, 1000);
      });
    });
  }

  document.addEventListener("DOMContentLoaded", function () {
    markCurrentPage();
    showSeason();
    setUpTimers();
  });
})();
