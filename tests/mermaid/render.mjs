// Renders diagrams with the pinned Mermaid in a real browser (Debian's
// chromium, driven by puppeteer-core) and reports what each SVG shows.
//
//   node tests/mermaid/render.mjs DIAGRAMS.json
//
// DIAGRAMS.json holds an object {name: diagram text}. One browser serves all
// of them. Prints one JSON object {name: report}; a report is
//   {"error": message}                       when Mermaid fails, else
//   {"nodes": [[label text, ...], ...],      one list per drawn node, its
//                                             labels in document order
//    "marks": [[mark, ...], ...],            beside each label of "nodes":
//                                             "" for a label that is no
//                                             member row, else "field" or
//                                             "method", then " static" when
//                                             underlined, " abstract" when
//                                             italic
//    "clusters": [text, ...],                namespace and subgraph labels
//    "edges": [text, ...],                   non-empty edge labels
//    "title": text or null,
//    "elements": [tag, ...],                 elements that no diagram of
//                                             ours draws (img, a, script, ...)
//    "styles": n, "marked": bool}            <style> count; whether MARKER
//                                             appears in a style or attribute
// Texts are given with white space runs as one blank, as a browser shows them.
// Exits with 2 on bad usage or when the browser cannot start.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const MARKER = 'KESTRO-INJECTED';
const CHROMIUM = process.env.KESTRO_CHROMIUM || '/usr/bin/chromium';

if (process.argv.length !== 3) {
  console.error('usage: node tests/mermaid/render.mjs DIAGRAMS.json');
  process.exit(2);
}
const diagrams = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const mermaidJs = createRequire(import.meta.url).resolve('mermaid/dist/mermaid.min.js');

// The machine may have no network: nothing is fetched, nothing phones home.
const profile = mkdtempSync(path.join(tmpdir(), 'kestro-chromium-'));
let browser;
try {
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
} catch (err) {
  rmSync(profile, { recursive: true, force: true });
  console.error(`cannot start ${CHROMIUM}: ${err.message}`);
  process.exit(2);
}

const reports = {};
try {
  const page = await browser.newPage();
  // Requests leave the page only in a diagram gone wrong (an injected image):
  // they are refused, and the SVG check reports the element.
  await page.setRequestInterception(true);
  page.on('request', (request) => (request.url().startsWith('data:') ? request.continue() : request.abort()));
  await page.setContent('<!DOCTYPE html><html><body><div id="out"></div></body></html>');
  await page.addScriptTag({ path: mermaidJs });
  await page.evaluate(() => window.mermaid.initialize({ startOnLoad: false }));

  let n = 0;
  for (const [name, text] of Object.entries(diagrams)) {
    reports[name] = await page.evaluate(async (text, id, marker) => {
      const norm = (s) => s.replace(/\s+/g, ' ').trim();
      const out = document.getElementById('out');
      out.innerHTML = '';
      let svg;
      try {
        ({ svg } = await window.mermaid.render(id, text));
      } catch (err) {
        document.getElementById(id)?.remove();
        document.getElementById('d' + id)?.remove();
        return { error: norm(String(err?.message ?? err)) };
      }
      // As a page that shows the diagram would.
      out.innerHTML = svg;
      const root = out.querySelector('svg');
      const nodes = [...root.querySelectorAll('g.node')].map((node) =>
        [...node.querySelectorAll('.nodeLabel')].map((label) => norm(label.textContent)));
      const mark = (label) => {
        const group = label.closest('.members-group, .methods-group');
        if (!group) return '';
        const style = label.closest('g.label')?.getAttribute('style') ?? '';
        return (group.classList.contains('methods-group') ? 'method' : 'field') +
          (style.includes('underline') ? ' static' : '') + (style.includes('italic') ? ' abstract' : '');
      };
      const marks = [...root.querySelectorAll('g.node')].map((node) =>
        [...node.querySelectorAll('.nodeLabel')].map(mark));
      const clusters = [...root.querySelectorAll('.cluster-label')].map((label) => norm(label.textContent));
      const edges = [...root.querySelectorAll('.edgeLabel')]
        .filter((label) => !label.parentElement.closest('.edgeLabel'))
        .map((label) => norm(label.textContent))
        .filter((label) => label !== '');
      const titleNode = root.querySelector('[class*="TitleText"]');
      const foreign = ['a', 'img', 'script', 'iframe', 'object', 'embed', 'link', 'meta', 'form', 'input',
                       'video', 'audio', 'image'];
      const elements = [...root.querySelectorAll('*')]
        .map((e) => e.localName)
        .filter((tag) => foreign.includes(tag));
      let marked = false;
      for (const e of root.querySelectorAll('*')) {
        if (e.localName === 'style' && e.textContent.includes(marker)) marked = true;
        for (const a of e.attributes) if (a.value.includes(marker)) marked = true;
      }
      return {
        nodes,
        marks,
        clusters,
        edges,
        title: titleNode ? norm(titleNode.textContent) : null,
        elements,
        styles: root.querySelectorAll('style').length,
        marked,
      };
    }, text, `k${n++}`, MARKER);
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(reports));
