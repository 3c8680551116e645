// Shared by the page tests: the browser, and the texts the program itself builds.
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const pagetexts = process.env.QM_PAGETEXTS || new URL('../../build/native/pagetexts', import.meta.url).pathname;

// The exact text the program builds (`pagetexts <what> [args]`).
export function programText(...args) {
  return execFileSync(pagetexts, args, { encoding: 'utf8', maxBuffer: 16 << 20 });
}

// Debian's Chromium, headless, kept off the network except for what a test routes itself.
export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}
