// File and folder names as the page shows them. The bidi embedding, override and isolate
// controls (U+202A-U+202E, U+2066-U+2069) can make a name read in another order than it is
// stored: "invoice\u202Efdp.exe" would be drawn as "invoiceexe.pdf". Each is shown as U+FFFD
// instead; the element holding the name isolates it (<bdi>) from the text around it. Tooltips and
// everything sent back to the native side keep the real name.
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g

export const shownName = (name) => String(name ?? '').replace(BIDI_CONTROLS, '\uFFFD')
