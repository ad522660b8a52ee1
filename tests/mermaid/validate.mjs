// Checks diagram files with the real Mermaid parser.
//
//   node tests/mermaid/validate.mjs FILE...
//
// Prints "ok FILE" or "FAIL FILE: message" per file, in the given order, and
// exits with 1 when any file fails (2 on bad usage). Any Mermaid diagram type
// works: the parser picks it from the text.
import { readFileSync } from 'node:fs';
import { JSDOM } from 'jsdom';

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node tests/mermaid/validate.mjs FILE...');
  process.exit(2);
}

// Mermaid expects a browser: give it jsdom's window and document before it loads.
const dom = new JSDOM('<!DOCTYPE html><html><body></body></html>', { pretendToBeVisual: true });
globalThis.window = dom.window;
globalThis.document = dom.window.document;
for (const name of ['DOMParser', 'Element', 'HTMLElement', 'Node', 'SVGElement']) {
  if (!(name in globalThis) && dom.window[name]) globalThis[name] = dom.window[name];
}

const { default: mermaid } = await import('mermaid');
mermaid.initialize({ startOnLoad: false });

let failures = 0;
for (const file of files) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (err) {
    failures++;
    console.log(`FAIL ${file}: ${err.message}`);
    continue;
  }
  try {
    await mermaid.parse(text);
    console.log(`ok ${file}`);
  } catch (err) {
    failures++;
    const message = String(err?.message ?? err).replace(/\s+/g, ' ').trim();
    console.log(`FAIL ${file}: ${message}`);
  }
}
process.exit(failures === 0 ? 0 : 1);
