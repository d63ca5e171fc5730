// Prints the commands that the front end's typed command layer declares, as one JSON object: for
// each command's name, the keys of the arguments it sends with their types ("string", "number" or
// "boolean", or the type as TypeScript writes it when it is none of these), and the type of the
// answer it expects ("null", "boolean", "string", "array" or "unknown", which takes any answer).
// They are read by the TypeScript type checker from the `Commands` type of src/lib/commands.ts, the
// type that every wrapper there is checked against, so aliases, imported types and the order of
// members make no difference.
//
// Usage: node frontend_commands.mjs FRONTEND_DIR   (the folder holding package.json and node_modules)
import { createRequire } from 'node:module';
import path from 'node:path';

const frontend = path.resolve(process.argv[2] ?? '.');
const ts = createRequire(path.join(frontend, 'package.json'))('typescript');
const source = path.join(frontend, 'src', 'lib', 'commands.ts');

const program = ts.createProgram([source], {
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  lib: ['lib.es2022.d.ts'],
  types: [],
  strict: true,
  noEmit: true,
  skipLibCheck: true,
});
const checker = program.getTypeChecker();
const file = program.getSourceFile(source);
if (!file) throw new Error(`${source} cannot be read`);
const module = checker.getSymbolAtLocation(file);
const commands = module && checker.getExportsOfModule(module).find((symbol) => symbol.name === 'Commands');
if (!commands) throw new Error(`${source} exports no type Commands`);

const everyMember = (type, flags) => (type.isUnion() ? type.types : [type]).every((t) => (t.flags & flags) !== 0);
const typeName = (type) => {
  if (everyMember(type, ts.TypeFlags.StringLike)) return 'string';
  if (everyMember(type, ts.TypeFlags.NumberLike)) return 'number';
  if (everyMember(type, ts.TypeFlags.BooleanLike)) return 'boolean';
  return checker.typeToString(type);
};

const answerName = (type) => {
  if (type.flags & ts.TypeFlags.Unknown) return 'unknown';
  if (type.flags & ts.TypeFlags.Null) return 'null';
  if (checker.isArrayType(type)) return 'array';
  return typeName(type);
};

const declared = {};
for (const command of checker.getPropertiesOfType(checker.getDeclaredTypeOfSymbol(commands))) {
  const member = (name) => {
    const symbol = checker.getTypeOfSymbol(command).getProperty(name);
    if (!symbol) throw new Error(`Commands.${command.name} has no ${name}`);
    return checker.getTypeOfSymbol(symbol);
  };
  declared[command.name] = {
    args: Object.fromEntries(
      checker.getPropertiesOfType(member('args')).map((arg) => [arg.name, typeName(checker.getTypeOfSymbol(arg))]),
    ),
    result: answerName(member('result')),
  };
}
console.log(JSON.stringify(declared));
