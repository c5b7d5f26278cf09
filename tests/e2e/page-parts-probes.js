// Probes of the page-parts cases: the fades that ran, and small reads of a window's page.

// Records every fade that runs on the main page, with its duration, as it starts. An element may
// come in with its enter classes already on it: added nodes count too.
export function recordFades(app) {
  return app.value(
    'main',
    `window.__fades = []
     const seen = (el) => {
       if (!(el instanceof Element)) return
       for (const c of el.classList) if (/-fade-(enter|leave)-active$/.test(c)) window.__fades.push(c + ' ' + getComputedStyle(el).transitionDuration)
     }
     new MutationObserver((records) => {
       for (const r of records) {
         seen(r.target)
         for (const n of r.addedNodes) seen(n)
       }
     }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] })`,
  )
}

// Reads of the page of `app()` (the app is made in a hook, so it is asked for at each call).
export function probes(app) {
  const page = (body, ...args) => app().value('main', body, ...args)
  return {
    page,
    text: (selector) => page(`const e = document.querySelector(args[0]); return e ? e.textContent.replace(/\\s+/g, ' ').trim() : null`, selector),
    click: (selector) => page(`document.querySelector(args[0]).click(); return true`, selector),
    // The fades named `name` that ran, each once.
    fades: (name) => page(`return [...new Set(window.__fades.filter((f) => f.startsWith(args[0])))]`, name),
    // How many lines the text of `selector` takes.
    linesOf: (label, selector) =>
      app().value(label, `const r = document.createRange(); r.selectNodeContents(document.querySelector(args[0]))
        return new Set([...r.getClientRects()].filter((b) => b.width > 0).map((b) => Math.round(b.top))).size`, selector),
    rect: (label, selector) =>
      app().value(label, `const e = document.querySelector(args[0]); if (!e) return null; const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height }`, selector),
  }
}
