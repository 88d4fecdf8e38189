// The preview's own script, run in an isolated world of the main frame: the
// page's scripts see neither its globals nor its channel. Inspect outlines
// and picks elements; edit text retypes a text-only element in place.
(function () {
    "use strict";
    if (window.__trvInspect) return;

    var inPagePanel = window.__trvInPagePanel !== false; // the details always go out as panelJSON
    void inPagePanel;

    var ACCENT = "#FF8A00";
    var BOX_LAYER = "2147483646";
    var LABEL_LAYER = "2147483647";
    var EDIT_OUTLINE = "2px solid #2D7DF6";
    var MARK = "data-trv-inspect";

    var enabled = false, hoverEl = null, selectedEl = null;
    var hoverBox = null, selBox = null, badge = null;
    var editEnabled = false, editingEl = null;

    // Messages wait here until the channel is up.
    var bridge = null, queue = [];
    function post(name, message) {
        try {
            if (bridge) bridge.post(name, String(location.href), message);
            else queue.push([name, String(location.href), message]);
        } catch (e) { /* a failed report changes nothing */ }
    }
    if (typeof QWebChannel === "function" && window.qt && qt.webChannelTransport) {
        new QWebChannel(qt.webChannelTransport, function (channel) {
            bridge = channel.objects.trvBridge;
            var waiting = queue;
            queue = [];
            waiting.forEach(function (m) { try { bridge.post(m[0], m[1], m[2]); } catch (e) { } });
        });
    }

    function isOverlay(target) {
        if (!target || target.nodeType !== 1) return true;
        return !!(target.closest && target.closest("[" + MARK + "]"));
    }
    function isInsideEditing(target) {
        return !!(editingEl && target && (target === editingEl || editingEl.contains(target)));
    }

    function makeBox(border, background) {
        var box = document.createElement("div");
        box.setAttribute(MARK, "1");
        var s = box.style;
        s.position = "fixed"; s.pointerEvents = "none"; s.zIndex = BOX_LAYER;
        s.border = border; s.background = background;
        s.boxSizing = "border-box"; s.margin = "0"; s.padding = "0"; s.display = "none";
        return box;
    }
    function ensureOverlay() {
        if (hoverBox) return;
        hoverBox = makeBox("2px dashed " + ACCENT, "transparent");
        selBox = makeBox("2px solid " + ACCENT, "rgba(255,138,0,0.08)");
        badge = document.createElement("div");
        badge.setAttribute(MARK, "1");
        var s = badge.style;
        s.position = "fixed"; s.pointerEvents = "none"; s.zIndex = LABEL_LAYER; s.display = "none";
        s.font = "600 11px/1.4 -apple-system, BlinkMacSystemFont, Segoe UI, sans-serif";
        s.color = "white"; s.background = ACCENT; s.padding = "2px 7px"; s.borderRadius = "4px";
        s.whiteSpace = "nowrap"; s.boxShadow = "0 1px 4px rgba(0,0,0,0.3)";
        var host = document.body || document.documentElement;
        host.appendChild(hoverBox);
        host.appendChild(selBox);
        host.appendChild(badge);
    }
    function hideOverlay() {
        if (!hoverBox) return;
        hoverBox.style.display = "none"; selBox.style.display = "none"; badge.style.display = "none";
    }

    function selectorText(el) {
        var text = el.tagName.toLowerCase();
        if (el.id) text += " #" + el.id;
        if (typeof el.className === "string") {
            el.className.trim().split(/\s+/).forEach(function (c) { if (c) text += " ." + c; });
        }
        return text;
    }
    function crumbLabel(el) {
        var text = el.tagName.toLowerCase();
        if (el.id) return text + "#" + el.id;
        if (typeof el.className === "string") {
            var first = el.className.trim().split(/\s+/)[0];
            if (first) return text + "." + first;
        }
        return text;
    }
    function elementPath(el) {
        var path = [], node = el;
        while (node && node.nodeType === 1) {
            var parent = node.parentNode;
            if (!parent) break;
            var index = Array.prototype.indexOf.call(parent.children, node);
            path.unshift(index < 0 ? 0 : index);
            if (parent.nodeType === 9) break;
            node = parent;
        }
        return path;
    }
    function elementFromPath(path) {
        var node = document, result = null;
        for (var i = 0; i < path.length; i++) {
            node = node.children ? node.children[path[i]] : null;
            if (!node) return null;
            result = node;
        }
        return result;
    }

    function place(box, el) {
        var r = el.getBoundingClientRect(), s = box.style;
        s.top = r.top + "px"; s.left = r.left + "px"; s.width = r.width + "px"; s.height = r.height + "px";
        s.display = "block";
    }
    function placeBadge(el) {
        var r = el.getBoundingClientRect();
        badge.textContent = selectorText(el);
        badge.style.display = "block";
        var top = r.top - badge.offsetHeight - 2;
        if (top < 0) top = r.top + 2;
        badge.style.top = top + "px";
        badge.style.left = Math.max(0, r.left) + "px";
    }
    function showHover(el) {
        hoverEl = el;
        place(hoverBox, el);
        if (!selectedEl) placeBadge(el);
    }

    function selectionOffsetsWithin(el) {
        try {
            var sel = window.getSelection();
            if (!sel || sel.rangeCount === 0) return null;
            var range = sel.getRangeAt(0);
            if (range.collapsed || !el.contains(range.startContainer) || !el.contains(range.endContainer)) return null;
            var before = document.createRange();
            before.setStart(el, 0);
            before.setEnd(range.startContainer, range.startOffset);
            var start = before.toString().length;
            before.setEnd(range.endContainer, range.endOffset);
            var end = before.toString().length;
            return end > start ? [start, end] : null;
        } catch (e) {
            return null;
        }
    }

    function buildPanelPayload(el) {
        var style = getComputedStyle(el);
        var chain = [];
        for (var n = el; n && n.nodeType === 1; n = n.parentElement) chain.unshift(n);
        var box = {};
        [["w", "width"], ["h", "height"], ["mt", "margin-top"], ["mr", "margin-right"], ["mb", "margin-bottom"],
         ["ml", "margin-left"], ["bt", "border-top-width"], ["br", "border-right-width"],
         ["bb", "border-bottom-width"], ["bl", "border-left-width"], ["pt", "padding-top"],
         ["pr", "padding-right"], ["pb", "padding-bottom"], ["pl", "padding-left"]].forEach(function (p) {
            box[p[0]] = style.getPropertyValue(p[1]);
        });
        var computed = [];
        for (var i = 0; i < style.length; i++) computed.push([style[i], style.getPropertyValue(style[i])]);
        return {
            selector: selectorText(el),
            crumbs: chain.map(function (c) { return { label: crumbLabel(c), path: elementPath(c), current: c === el }; }),
            box: box,
            computed: computed
        };
    }

    function selectElement(el) {
        selectedEl = el;
        place(selBox, el);
        placeBadge(el);
        try {
            var message = { tag: el.tagName.toLowerCase(), path: elementPath(el), panelJSON: JSON.stringify(buildPanelPayload(el)) };
            var offsets = selectionOffsetsWithin(el);
            if (offsets) { message.selStart = offsets[0]; message.selEnd = offsets[1]; }
            post("trvInspect", message);
        } catch (e) { }
    }

    function beginEdit(el) {
        if (editingEl === el) return;
        if (editingEl) finishEdit(true);
        editingEl = el;
        el.__trvPrevCE = el.getAttribute("contenteditable");
        el.__trvPrevOutline = el.style.outline;
        el.__trvPrevOutlineOffset = el.style.outlineOffset;
        el.__trvBefore = el.textContent;
        el.__trvSeen = el.textContent;
        el.setAttribute("contenteditable", "true");
        el.style.outline = EDIT_OUTLINE;
        el.style.outlineOffset = "1px";
        el.focus();
        // The caret goes to the end of the text unless the double click left it inside.
        var sel = window.getSelection();
        if (sel && (sel.rangeCount === 0 || !el.contains(sel.getRangeAt(0).startContainer))) {
            var range = document.createRange();
            range.selectNodeContents(el);
            range.collapse(false);
            sel.removeAllRanges();
            sel.addRange(range);
        }
    }
    function endEdit() {
        var el = editingEl;
        if (!el) return null;
        editingEl = null;
        if (el.__trvPrevCE === null) el.removeAttribute("contenteditable");
        else el.setAttribute("contenteditable", el.__trvPrevCE);
        el.style.outline = el.__trvPrevOutline || "";
        el.style.outlineOffset = el.__trvPrevOutlineOffset || "";
        // Text that changed since the user's last keystroke was written by the page: nothing to commit.
        if (el.textContent !== el.__trvSeen) return null;
        return { tag: el.tagName.toLowerCase(), path: elementPath(el), text: el.textContent, before: el.__trvBefore };
    }
    function finishEdit(commit) {
        var result = endEdit();
        if (result && commit) post("trvEditCommit", result);
    }

    function onMove(e) {
        if (!e.isTrusted || !enabled || isOverlay(e.target) || isInsideEditing(e.target) || e.target === hoverEl) return;
        showHover(e.target);
    }
    function onClick(e) {
        if (!e.isTrusted) return;
        if (editEnabled && e.target && e.target.closest && e.target.closest("a")) e.preventDefault();
        if (!enabled || isOverlay(e.target) || isInsideEditing(e.target)) return;
        e.preventDefault();
        e.stopPropagation();
        selectElement(e.target);
    }
    function onScroll(e) {
        if (!e.isTrusted || !enabled || !hoverBox) return;
        if (hoverEl) place(hoverBox, hoverEl);
        if (selectedEl) { place(selBox, selectedEl); placeBadge(selectedEl); }
        else if (hoverEl) placeBadge(hoverEl);
    }
    function onDoubleClick(e) {
        if (!e.isTrusted || !editEnabled || isOverlay(e.target)) return;
        e.preventDefault();
        e.stopPropagation();
        var el = e.target;
        if (el.children.length > 0) {
            if (editingEl) finishEdit(true);
            post("trvEditCommit", { tag: el.tagName.toLowerCase(), path: elementPath(el), text: "", refused: true });
            return;
        }
        beginEdit(el);
    }
    function onKeyDown(e) {
        if (!e.isTrusted || !editingEl) return;
        if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            var el = editingEl;
            finishEdit(true);
            el.blur();
        } else if (e.key === "Escape") {
            e.preventDefault();
            var current = editingEl;
            finishEdit(false);
            current.blur();
        }
    }
    function onInput(e) {
        if (e.isTrusted && editingEl && isInsideEditing(e.target)) editingEl.__trvSeen = editingEl.textContent;
    }
    function onBlur(e) {
        if (!e.isTrusted || !editingEl || e.target !== editingEl) return;
        finishEdit(true);
    }

    document.addEventListener("mousemove", onMove, true);
    document.addEventListener("click", onClick, true);
    document.addEventListener("dblclick", onDoubleClick, true);
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("input", onInput, true);
    document.addEventListener("blur", onBlur, true);
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onScroll, true);

    window.__trvInspect = {
        setEnabled: function (on) {
            enabled = !!on;
            if (enabled) ensureOverlay();
            else { hoverEl = null; selectedEl = null; hideOverlay(); }
        },
        selectByPath: function (path) {
            if (!enabled || !Array.isArray(path)) return;
            ensureOverlay();
            var el = elementFromPath(path);
            if (el) selectElement(el);
        }
    };
    window.__trvEdit = {
        setEnabled: function (on) {
            editEnabled = !!on;
            if (!editEnabled) finishEdit(true);
        },
        flush: function () {
            var result = endEdit();
            return result ? JSON.stringify(result) : "";
        }
    };
})();
