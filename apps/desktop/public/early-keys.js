// Holds the keys pressed on the main window before its page's modules have run, from the moment
// its document exists: the window can be shown while the page still loads, and a user who
// summons it and types at once must lose nothing. The page's entry takes the holder over.
(function () {
  "use strict";
  var held = [];
  function hold(event) {
    held.push({
      key: event.key,
      code: event.code,
      location: event.location,
      ctrlKey: event.ctrlKey,
      shiftKey: event.shiftKey,
      altKey: event.altKey,
      metaKey: event.metaKey,
    });
    event.preventDefault();
    event.stopImmediatePropagation();
  }
  window.addEventListener("keydown", hold, true);
  window.__tarnoEarlyKeys = {
    held: held,
    stop: function () {
      window.removeEventListener("keydown", hold, true);
    },
  };
})();
