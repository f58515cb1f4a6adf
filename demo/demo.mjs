// The host side of the helpers, as the Orvane host drives them: each helper is
// started as a child process and talked to over its command line, standard
// input and standard output. Prints a short transcript.
//
//   node demo/demo.mjs [build-folder]
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(root, process.argv[2] ?? 'build');
const bin = (name) => path.join(build, name, name);

function say(text) { process.stdout.write(`${text}\n`); }

// A private Xvfb when there is no display of the user's own.
async function ensureDisplay() {
  if (process.env.DISPLAY) return null;
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', () => reject(new Error('Xvfb did not start')));
  });
  process.env.DISPLAY = `:${number}`;
  say(`(no DISPLAY: started a private Xvfb on :${number}, 1280 x 800)`);
  return xvfb;
}

function run(name, args) {
  const result = spawnSync(bin(name), args, { encoding: 'utf8' });
  return { status: result.status, out: result.stdout, err: result.stderr };
}

function pointer() {
  const r = spawnSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
  const x = /X=(-?\d+)/.exec(r.stdout)?.[1];
  const y = /Y=(-?\d+)/.exec(r.stdout)?.[1];
  return `(${x}, ${y})`;
}

async function main() {
  const xvfb = await ensureDisplay();
  try {
    say('\n== cursor-jump: move the pointer ==');
    for (const args of [['100', '200'], ['640.5', '399.4'], ['1e9', '-5'], ['12px', '3']]) {
      const r = run('cursor-jump', args);
      const outcome = r.status === 0 ? `pointer now at ${pointer()}` : `usage error: ${r.err.trim()}`;
      say(`$ cursor-jump ${args.join(' ')}  -> status ${r.status}, ${outcome}`);
    }

    say('\n== tile-counts: Dock badges ==');
    for (const args of [['Mail', 'Messages'], []]) {
      const r = run('tile-counts', args);
      say(`$ tile-counts ${args.join(' ')}  -> ${r.out.trim()}  (status ${r.status}; Linux has no Dock)`);
    }
  } finally {
    xvfb?.kill();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
