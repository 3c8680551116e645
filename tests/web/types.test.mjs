// The TypeScript declarations shipped beside the installer, compiled with the TypeScript compiler
// against the browser's own declarations: a game's use of them compiles, and misuse does not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const declarations = fileURLToPath(new URL('../../src/page/quillmarsh.d.ts', import.meta.url));
const here = (name) => fileURLToPath(new URL(`types/${name}`, import.meta.url));

// Each error as "line: TSnnnn".
function compile(file) {
  const program = ts.createProgram([declarations, file], {
    strict: true, noEmit: true, target: ts.ScriptTarget.ES2020, lib: ['lib.es2020.d.ts', 'lib.dom.d.ts'],
    types: [],
  });
  return ts.getPreEmitDiagnostics(program).map((d) => {
    const where = d.file ? `${d.file.fileName === file ? '' : d.file.fileName + ':'}${d.file.getLineAndCharacterOfPosition(d.start).line + 1}` : '?';
    return `${where}: TS${d.code}`;
  });
}

test('types: a game\'s use of the functions, globals and events compiles', () => {
  assert.deepEqual(compile(here('game.ts')), []);
});

test('types: misuse is refused, one error per wrong line', () => {
  assert.deepEqual(compile(here('misuse.ts')), ['2: TS2722', '3: TS2345', '4: TS2339', '5: TS2322', '6: TS2540']);
});
