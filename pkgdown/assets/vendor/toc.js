// The sidebar's "On this page": one link per heading in scope, the headings
// below the first level nested under the heading before them. This is the
// part of bootstrap-toc that pkgdown.js calls (Toc.init with $nav and
// $scope), written here so that the site needs nothing from a CDN.
window.Toc = {
  init: function (opts) {
    var $nav = opts.$nav, $ = window.jQuery;
    if (!$nav || !$nav.length) return;
    var headings = opts.$scope.toArray().filter(function (h) {
      return !$(h).closest("#toc").length && $(h).text().trim() !== "";
    });
    if (!headings.length) return;
    var top = Math.min.apply(null, headings.map(function (h) { return +h.tagName[1]; }));
    var $root = $('<ul class="nav nav-pills flex-column"></ul>'), $last = null, used = {};
    headings.forEach(function (h) {
      var id = h.id || ($(h).parent().is("section, div.section") ? $(h).parent().attr("id") : "");
      if (!id) {
        var base = $(h).text().trim().toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
        id = base || "section";
        for (var k = 1; used[id] || document.getElementById(id); k++) id = base + "-" + k;
        h.id = id;
      }
      used[id] = true;
      var $a = $('<a class="nav-link"></a>').attr("href", "#" + id)
        .text($(h).clone().children(".anchor").remove().end().text().trim());
      var $li = $('<li class="nav-item"></li>').append($a);
      if (+h.tagName[1] === top || !$last) {
        $root.append($li);
        $last = $li;
      } else {
        var $sub = $last.children("ul");
        if (!$sub.length) $sub = $('<ul class="nav nav-pills flex-column"></ul>').appendTo($last);
        $sub.append($li);
      }
    });
    $nav.append($root);
  }
};
