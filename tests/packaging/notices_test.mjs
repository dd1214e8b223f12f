// The third-party notices name everything that ships, as the build itself
// shows it: the Debian packages of the libraries the executables link
// directly, the npm packages bundled into the page and the page's fonts. The
// notices must also render as the notices dialog shows them, each entry a
// section of its own.
//
// node notices_test.mjs NOTICES UI_DIR PAGE_PACKAGES_JSON EXECUTABLE...
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, realpathSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { createRequire } from 'node:module';

const [noticesPath, uiDir, pagePackagesPath, ...executables] = process.argv.slice(2);
const require = createRequire(join(resolve(uiDir), 'package.json'));
const { marked } = await import(require.resolve('marked'));

// Debian source package -> the title its entry in the notices begins with.
const NOTICE_OF_SOURCE = {
  brotli: 'Brotli',
  cairo: 'cairo',
  curl: 'libcurl',
  'gdk-pixbuf': 'gdk-pixbuf',
  giflib: 'giflib',
  'at-spi2-core': 'ATK',
  glib2: 'GLib',
  'glib2.0': 'GLib',
  'gtk+3.0': 'GTK',
  harfbuzz: 'HarfBuzz',
  lcms2: 'Little CMS',
  libdeflate: 'libdeflate',
  'libjpeg-turbo': 'libjpeg-turbo',
  'libpng1.6': 'libpng',
  libsoup3: 'libsoup',
  openjpeg2: 'OpenJPEG',
  'pango1.0': 'Pango',
  poppler: 'Poppler',
  qpdf: 'qpdf',
  tiff: 'libtiff',
  webkit2gtk: 'WebKitGTK',
  zlib: 'zlib',
};
// The system's C and C++ runtimes (and the sanitizers' in a checked build):
// part of every Debian system, under licences that ask for no notice here.
const SYSTEM_SOURCES = new Set(['glibc', 'gcc-12']);
// A font file of the page -> the title of its entry.
const NOTICE_OF_FONT = { 'Zantrel-Logo.woff2': 'Comfortaa' };
const FONT_FILE = /\.(woff2?|ttf|otf)$/i;

const problems = [];
const run = (program, args) =>
  execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });

// What the dialog's renderer makes of the file.
const tokens = marked.lexer(readFileSync(noticesPath, 'utf8'));
const titles = tokens.filter((t) => t.type === 'heading' && t.depth === 3).map((t) => t.text);
for (const token of tokens) {
  if (token.type === 'code' && token.text.includes('```')) {
    const swallowed = token.text.match(/^#{1,3} .*$/m)?.[0] ?? token.text.slice(0, 60);
    problems.push(`a code block holds a fence: it swallows what follows (${JSON.stringify(swallowed)})`);
  }
}
const hasEntry = (prefix) => titles.some((title) => title === prefix || title.startsWith(prefix + ' '));

// Native: each executable's direct dependencies, by the package that ships them.
// dpkg answers all paths in one call (its file lists are slow to read); a path
// it does not know under one name may be known under the other, without /usr.
const linked = [];
for (const executable of executables) {
  const needed = [...run('readelf', ['-d', executable]).matchAll(/\(NEEDED\)\s+Shared library: \[(.+)\]/g)].map(
    (m) => m[1],
  );
  const loaded = run('ldd', [executable]);
  // "name => /path (address)", and the dynamic loader as "/path (address)".
  const resolved = new Map([
    ...[...loaded.matchAll(/^\s*(\S+) => (\/\S+)/gm)].map((m) => [m[1], m[2]]),
    ...[...loaded.matchAll(/^\s*(\/\S+) \(/gm)].map((m) => [basename(m[1]), m[1]]),
  ]);
  for (const library of needed) {
    const path = resolved.get(library);
    const names = path ? [...new Set([path, realpathSync(path), realpathSync(path).replace(/^\/usr/, '')])] : [];
    linked.push({ who: `${library} (linked by ${basename(executable)})`, names });
  }
}
const owners = new Map();
const asked = [...new Set(linked.flatMap((l) => l.names))];
const found = spawnSync('dpkg', ['-S', ...asked], { encoding: 'utf8' }).stdout;
for (const [, owner, path] of found.matchAll(/^([^:\s]+)(?::\S+)?: (.+)$/gm)) owners.set(path, owner);
const binaries = [...new Set(owners.values())];
const sourceOf = new Map(
  run('dpkg-query', ['-W', '-f=${Package} ${source:Package}\n', ...binaries])
    .trim()
    .split('\n')
    .map((line) => line.split(' ')),
);
for (const { who, names } of linked) {
  const owner = names.map((name) => owners.get(name)).find(Boolean);
  const source = owner && sourceOf.get(owner);
  if (!source) problems.push(`${who}: no Debian package ships it`);
  else if (SYSTEM_SOURCES.has(source)) continue;
  else if (!NOTICE_OF_SOURCE[source]) problems.push(`${who}: Debian source package ${source} has no entry`);
  else if (!hasEntry(NOTICE_OF_SOURCE[source])) problems.push(`${who}: no entry titled "${NOTICE_OF_SOURCE[source]} ..."`);
}

// The page's bundled packages, each under its name and the version it ships in.
for (const name of JSON.parse(readFileSync(pagePackagesPath, 'utf8'))) {
  const manifest = join(resolve(uiDir), 'node_modules', name, 'package.json');
  const { version } = JSON.parse(readFileSync(manifest, 'utf8'));
  if (!hasEntry(`${name} ${version}`)) problems.push(`the page bundles ${name} ${version}: no entry "${name} ${version}"`);
}

// The page's fonts.
function* files(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    if (entry.isDirectory()) yield* files(join(folder, entry.name));
    else yield join(folder, entry.name);
  }
}
for (const file of files(join(uiDir, 'public'))) {
  if (!FONT_FILE.test(file)) continue;
  const title = NOTICE_OF_FONT[basename(file)];
  if (!title) problems.push(`the page ships the font ${basename(file)}: no entry is known for it`);
  else if (!hasEntry(title)) problems.push(`the page ships the font ${basename(file)}: no entry "${title} ..."`);
}

if (problems.length) {
  console.error(`${noticesPath} leaves out what ships:\n  ` + problems.join('\n  '));
  process.exit(1);
}
console.log(`${titles.length} entries cover everything that ships`);
