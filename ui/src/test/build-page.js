// Builds the page once for every real-browser test file of a run, before any
// of them starts, so no test hook waits for a build.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const root = fileURLToPath(new URL('../..', import.meta.url));

export default async function setup({ provide }) {
  const outDir = await mkdtemp(join(tmpdir(), 'zantrel-ui-'));
  await build({ root, logLevel: 'silent', build: { outDir, emptyOutDir: true } });
  provide('builtPageDir', outDir);
  return () => rm(outDir, { recursive: true, force: true });
}
