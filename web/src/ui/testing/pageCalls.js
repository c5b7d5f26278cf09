// The page's requests to the native side, read from its sources: every call of the bridge's
// invoke, listen, once, emit and emitTo (by import, in scripts and in templates), with the
// command or event name and the argument keys it sends, and the checks of those calls against
// the command table.
import { readFileSync } from 'node:fs'
import { dirname, relative, resolve, sep } from 'node:path'
import { parse as parseScript } from '@babel/parser'
import traverseModule from '@babel/traverse'
import { parse as parseSfc } from '@vue/compiler-sfc'

const traverse = traverseModule.default ?? traverseModule

// The bridge's functions by the kind of request they make.
const KINDS = { invoke: 'invoke', listen: 'listen', once: 'listen', emit: 'emit', emitTo: 'emit' }
// Where each kind takes the name: emitTo(target, event, payload).
const NAME_AT = { invoke: 0, listen: 0, once: 0, emit: 0, emitTo: 1 }

// Vue's template node types (compiler-core's NodeTypes).
const ELEMENT = 1
const SIMPLE_EXPRESSION = 4
const INTERPOLATION = 5
const DIRECTIVE = 7

// `webDir`: the folder of package.json; `bridgeDir`: web/src/bridge.
export function createReader(webDir) {
  const bridgeDir = resolve(webDir, 'src', 'bridge')
  const inBridge = (file) => file.startsWith(bridgeDir + sep)

  // The name of the bridge function that `callee` stands for, or null.
  function bridgeFunction(file, callee, scope, templateImports) {
    if (callee.type === 'Identifier') {
      const binding = scope?.getBinding(callee.name)
      if (!binding) {
        const imported = templateImports?.get(callee.name)
        return imported && imported.fromBridge && KINDS[imported.name] ? imported.name : null
      }
      if (binding.kind === 'module') {
        const decl = binding.path.parentPath.node
        const spec = binding.path.node
        if (spec.type !== 'ImportSpecifier' || !importsBridge(file, decl.source.value)) return null
        const name = spec.imported.name ?? spec.imported.value
        return KINDS[name] ? name : null
      }
      // The bridge's own definitions, called inside the bridge.
      if (inBridge(file) && binding.kind === 'hoisted' && binding.scope.path.isProgram()) {
        return KINDS[callee.name] ? callee.name : null
      }
      return null
    }
    if (callee.type === 'MemberExpression' && !callee.computed && callee.property.type === 'Identifier') {
      const prop = callee.property.name
      const object = callee.object
      if (object.type === 'Identifier') {
        const binding = scope?.getBinding(object.name)
        if (binding?.kind === 'module' && binding.path.node.type === 'ImportNamespaceSpecifier') {
          const source = binding.path.parentPath.node.source.value
          return importsBridge(file, source) && KINDS[prop] ? prop : null
        }
      }
      // The bridge's invoke handed to a unit as a dependency (deps.invoke).
      return prop === 'invoke' ? 'invoke' : null
    }
    return null
  }

  function importsBridge(file, source) {
    if (!source.startsWith('.')) return false
    const target = resolve(dirname(file), source)
    return target === bridgeDir || inBridge(target)
  }

  // The keys of an argument object: `sure` are sent every time, `maybe` only on some paths;
  // `unread` says that some keys cannot be read from the source.
  function argumentKeys(file, node, scope) {
    const keys = { sure: new Set(), maybe: new Set(), unread: false }
    if (!node) return keys
    if (node.type === 'ObjectExpression') {
      for (const p of node.properties) {
        if (p.type === 'SpreadElement') {
          const inner = argumentKeys(file, p.argument, scope)
          inner.sure.forEach((k) => keys.sure.add(k))
          inner.maybe.forEach((k) => keys.maybe.add(k))
          keys.unread ||= inner.unread
        } else if (!p.computed && p.key.type === 'Identifier') keys.sure.add(p.key.name)
        else if (p.key.type === 'StringLiteral') keys.sure.add(p.key.value)
        else keys.unread = true
      }
      return keys
    }
    if (node.type === 'Identifier') {
      const binding = scope?.getBinding(node.name)
      if (binding?.kind === 'module') return importedKeys(file, binding)
      const init = binding?.path.isVariableDeclarator() ? binding.path.node.init : null
      if (!init || init.type !== 'ObjectExpression' || binding.constantViolations.length > 0) {
        keys.unread = true
        return keys
      }
      const own = argumentKeys(file, init, binding.path.scope)
      // Members set later (args.strategy = ...) are sent on some paths only.
      for (const ref of binding.referencePaths) {
        const member = ref.parentPath
        if (!member?.isMemberExpression() || member.node.object !== ref.node) continue
        const assigned = member.parentPath?.isAssignmentExpression() && member.parentPath.node.left === member.node
        if (!assigned) continue
        if (!member.node.computed && member.node.property.type === 'Identifier') own.maybe.add(member.node.property.name)
        else own.unread = true
      }
      return own
    }
    keys.unread = true
    return keys
  }

  // An argument object imported from a neighbouring module: `export const NAME = { ... }`.
  function importedKeys(file, binding) {
    const spec = binding.path.node
    const source = binding.path.parentPath.node.source.value
    const unread = { sure: new Set(), maybe: new Set(), unread: true }
    if (spec.type !== 'ImportSpecifier' || !source.startsWith('.')) return unread
    const name = spec.imported.name ?? spec.imported.value
    const module = resolve(dirname(file), source)
    let keys = unread
    traverse(parseJs(readFileSync(module, 'utf8')), {
      ExportNamedDeclaration(path) {
        const declaration = path.node.declaration
        if (declaration?.type !== 'VariableDeclaration' || declaration.kind !== 'const') return
        for (const d of declaration.declarations) {
          if (d.id.type !== 'Identifier' || d.id.name !== name) continue
          // Used nowhere in its own module, so nothing there adds to it.
          const unused = path.scope.getBinding(name).referencePaths.every((r) => r.isExportNamedDeclaration())
          keys = unused ? argumentKeys(module, d.init, path.scope) : unread
        }
      },
    })
    return keys
  }

  // The name given to a call: { name } for a literal (or a constant holding one), { forwarded }
  // for a parameter handed on inside the bridge, else { unread }.
  function nameOf(file, node, scope) {
    if (!node) return { unread: true }
    if (node.type === 'StringLiteral') return { name: node.value }
    if (node.type === 'TemplateLiteral' && node.expressions.length === 0) return { name: node.quasis[0].value.cooked }
    if (node.type === 'Identifier') {
      const binding = scope?.getBinding(node.name)
      if (binding?.kind === 'param' && inBridge(file)) return { forwarded: true }
      const init = binding?.kind === 'const' ? binding.path.node.init : null
      if (init?.type === 'StringLiteral') return { name: init.value }
    }
    return { unread: true }
  }

  function collect(file, ast, templateImports, out) {
    traverse(ast, {
      CallExpression(path) {
        const fn = bridgeFunction(file, path.node.callee, path.scope, templateImports)
        if (!fn) return
        const args = path.node.arguments
        const at = NAME_AT[fn]
        const name = nameOf(file, args[at], path.scope)
        if (name.forwarded) return
        const call = { kind: KINDS[fn], fn, file: relative(webDir, file), line: path.node.loc.start.line, ...name }
        if (call.kind === 'invoke') call.keys = argumentKeys(file, args[1], path.scope)
        out.push(call)
      },
    })
  }

  function parseJs(code, startLine = 1, startColumn = 0) {
    return parseScript(code, { sourceType: 'module', startLine, startColumn })
  }

  // The module-level imports of a component's scripts, for the names its template uses.
  function importsOf(file, ast) {
    const map = new Map()
    for (const statement of ast.program.body) {
      if (statement.type !== 'ImportDeclaration') continue
      const fromBridge = importsBridge(file, statement.source.value)
      for (const spec of statement.specifiers) {
        if (spec.type === 'ImportSpecifier') map.set(spec.local.name, { name: spec.imported.name ?? spec.imported.value, fromBridge })
      }
    }
    return map
  }

  function templateExpressions(node, out) {
    if (node.type === INTERPOLATION && node.content.type === SIMPLE_EXPRESSION) out.push(node.content)
    if (node.type === ELEMENT) {
      for (const prop of node.props) if (prop.type === DIRECTIVE && prop.exp?.type === SIMPLE_EXPRESSION) out.push(prop.exp)
    }
    for (const child of node.children ?? []) templateExpressions(child, out)
    return out
  }

  // An expression of a template as a program, at its place in the file: handlers may also be
  // statements (a = 1; save()).
  function parseTemplateExpression(exp) {
    const { line, column } = exp.loc.start
    try {
      return parseJs(`(${exp.content})`, line, column - 2)
    } catch {
      try {
        return parseJs(exp.content, line, column - 1)
      } catch {
        return null
      }
    }
  }

  // Every request that `source` (the text of `file`, an absolute path) makes.
  return function read(file, source) {
    const out = []
    if (!file.endsWith('.vue')) {
      collect(file, parseJs(source), null, out)
      return out
    }
    const { descriptor, errors } = parseSfc(source, { filename: file })
    if (errors.length) throw new Error(`${relative(webDir, file)}: ${errors[0].message ?? errors[0]}`)
    const imports = new Map()
    for (const block of [descriptor.script, descriptor.scriptSetup]) {
      if (!block) continue
      const ast = parseJs(block.content, block.loc.start.line, block.loc.start.column - 1)
      importsOf(file, ast).forEach((v, k) => imports.set(k, v))
      collect(file, ast, null, out)
    }
    if (descriptor.template?.ast) {
      for (const exp of templateExpressions(descriptor.template.ast, [])) {
        const ast = parseTemplateExpression(exp)
        if (ast) collect(file, ast, imports, out)
      }
    }
    return out
  }
}

// The problems of `calls` against the command surface (see commandTable.js), as
// "file:line: text" lines, in the order of the calls.
export function checkCalls(calls, surface) {
  const emittedByPages = new Set(calls.filter((c) => c.kind === 'emit' && c.name).map((c) => c.name))
  const problems = []
  for (const call of calls) {
    const at = `${call.file}:${call.line}`
    if (call.unread) {
      problems.push(`${at}: the name given to ${call.fn} is not a text in the source`)
      continue
    }
    if (call.kind === 'listen') {
      if (!surface.emitted.has(call.name) && !emittedByPages.has(call.name)) {
        problems.push(`${at}: listens for "${call.name}", which no command, native part or page emits`)
      }
      continue
    }
    if (call.kind !== 'invoke') continue
    if (call.name.includes('.')) {
      if (!surface.operations.has(call.name)) problems.push(`${at}: "${call.name}" is not a granted framework operation`)
      continue
    }
    const command = surface.commands.get(call.name)
    if (!command) {
      problems.push(`${at}: unknown command "${call.name}"`)
      continue
    }
    if (call.keys.unread) {
      problems.push(`${at}: the arguments of "${call.name}" cannot be read from the source`)
      continue
    }
    const taken = new Set(command.args.map((a) => a.key))
    for (const key of [...call.keys.sure, ...call.keys.maybe]) {
      if (!taken.has(key)) problems.push(`${at}: "${call.name}" takes no key "${key}"`)
    }
    for (const arg of command.args) {
      if (!arg.optional && !call.keys.sure.has(arg.key)) problems.push(`${at}: "${call.name}" is missing its required key "${arg.key}"`)
    }
  }
  return problems
}
