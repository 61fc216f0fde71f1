'use strict';
// One call to the board per visit to /call's WebSocket: the host's bytes are
// code page 437, as a PC's screen showed them, and keys go back as the bytes
// an ANSI terminal sends.
(function () {
    const cols = 80;
    const rows = 25;
    // The PC's own sixteen colours, which the boards' ANSI art was drawn in.
    const theme = {
        background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa',
        black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
        blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
        brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55',
        brightYellow: '#ffff55', brightBlue: '#5555ff', brightMagenta: '#ff55ff',
        brightCyan: '#55ffff', brightWhite: '#ffffff',
    };
    const fontFamily = 'monospace';
    const term = new Terminal({
        cols: cols, rows: rows, theme: theme, fontFamily: fontFamily, fontSize: 16,
        scrollback: 500, cursorBlink: true, drawBoldTextInBrightColors: true,
    });
    window.term = term;

    // What each byte shows: a PC's console ran BEL, BS, TAB, LF, FF, CR and
    // ESC and drew every other byte, controls too, as its glyph (NUL as
    // nothing: it is padding).
    const controls = new Set([0x07, 0x08, 0x09, 0x0a, 0x0c, 0x0d, 0x1b]);
    const shown = new Array(256);
    const byteOf = new Map();
    for (let b = 0; b < 256; b++) {
        const glyph = String.fromCodePoint(window.CP437[b]);
        shown[b] = b === 0 ? '' : (controls.has(b) || (b >= 0x20 && b < 0x7f)) ? String.fromCharCode(b) : glyph;
        if (b >= 0x80 && !byteOf.has(glyph)) byteOf.set(glyph, b);
    }
    function decode(bytes) {
        const out = new Array(bytes.length);
        for (let i = 0; i < bytes.length; i++) out[i] = shown[bytes[i]];
        return out.join('');
    }
    // xterm.js already gives Enter as CR and arrows and function keys as the
    // usual ANSI sequences; what is left is a character beyond ASCII, which
    // goes as its code page byte, or '?' where the page has none.
    function encode(text) {
        const bytes = [];
        for (const c of text) {
            const code = c.codePointAt(0);
            bytes.push(code < 0x80 ? code : (byteOf.has(c) ? byteOf.get(c) : 0x3f));
        }
        return new Uint8Array(bytes);
    }

    // The font size at which 80 columns fill the window's width, so that the
    // whole screen fits a phone without scrolling sideways.
    function fitFont() {
        const probe = document.createElement('span');
        probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;font-size:100px';
        probe.style.fontFamily = fontFamily;
        probe.textContent = 'M'.repeat(10);
        document.body.appendChild(probe);
        const cellAt100 = probe.getBoundingClientRect().width / 10;
        probe.remove();
        const width = document.documentElement.clientWidth - 12;
        const size = Math.floor(100 * width / (cols * cellAt100));
        term.options.fontSize = Math.max(6, Math.min(20, size));
    }

    const state = document.getElementById('state');
    const again = document.getElementById('again');
    function show(call, text) {
        document.body.dataset.call = call;
        state.textContent = text;
        again.hidden = call !== 'closed';
    }

    let socket = null;
    function call() {
        term.reset();
        show('connecting', 'Connecting\u2026');
        const url = new URL('call', window.location.href);
        url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
        const ws = new WebSocket(url.href);
        ws.binaryType = 'arraybuffer';
        let opened = false;
        ws.onopen = function () { opened = true; show('open', 'On the board'); term.focus(); };
        ws.onmessage = function (event) {
            if (event.data instanceof ArrayBuffer) term.write(decode(new Uint8Array(event.data)));
        };
        ws.onclose = function () {
            if (socket === ws) socket = null;
            show('closed', opened ? 'The host hung up' : 'The gateway did not answer');
        };
        socket = ws;
    }
    function send(bytes) {
        // Pieces well below the gateway's limit on one message.
        for (let at = 0; socket && socket.readyState === WebSocket.OPEN && at < bytes.length; at += 1024) {
            socket.send(bytes.subarray(at, at + 1024));
        }
    }
    term.onData(function (text) { send(encode(text)); });
    term.onBinary(function (text) {
        send(Uint8Array.from(text, function (c) { return c.charCodeAt(0) & 0xff; }));
    });
    again.addEventListener('click', call);

    term.open(document.getElementById('screen'));
    fitFont();
    window.addEventListener('resize', fitFont);
    call();
})();
