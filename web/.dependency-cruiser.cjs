// Import rules for the page. Areas form one order, lowest first; an area may import its own files and
// any area below it, never one above. The order is written down in the README's layout section.
const LAYERS = [
  ['shell', 'src/shell/'], // bridge to the core, the widget kit, HTTP plumbing
  ['model', 'src/model/'], // records, types and pure helpers several areas share
  ['session', 'src/session/'], // who is signed in, what they may do, the audit trail
  ['sync', 'src/sync/'], // cloud and LAN clients, the queue, the pull
  ['telemetry', 'src/telemetry/'],
  ['menu', 'src/menu/'],
  ['inventory', 'src/inventory/'],
  ['crm', 'src/crm/'],
  ['print', 'src/print/'],
  ['reports', 'src/reports/'],
  ['billing', 'src/billing/'],
  ['orders', 'src/orders/'],
  ['auth', 'src/auth/'], // sign-in screens and owner activation
  ['settings', 'src/settings/'],
  ['app', 'src/(app/|[^/]+$)'], // routes, layout, start-up, App and main
];

const escape = (text) => text.replace(/[.]/g, '\\.');
const upwardRules = LAYERS.slice(0, -1).map(([name, from], index) => ({
  name: `${name}-imports-upward`,
  comment: `${name} sits below ${LAYERS.slice(index + 1).map(([above]) => above).join(', ')}; move the shared code down instead`,
  severity: 'error',
  from: { path: `^${escape(from)}` },
  to: { path: `^(${LAYERS.slice(index + 1).map(([, path]) => escape(path)).join('|')})` },
}));

module.exports = {
  forbidden: [
    { name: 'no-circular', comment: 'files in a cycle cannot be read or changed one at a time', severity: 'error', from: {}, to: { circular: true } },
    ...upwardRules,
    {
      name: 'service-imports-screen',
      comment: 'services and stores (.ts) stay below the screens (.tsx) that use them',
      severity: 'error',
      // The route table in app/ loads screens lazily from a .ts module; that is its job.
      from: { path: '\\.ts$', pathNot: '^src/app/' },
      to: { path: '\\.tsx$' },
    },
    { name: 'outside-an-area', comment: 'every file lives in one of the areas above', severity: 'error', from: { path: '^src/', pathNot: `^(${LAYERS.map(([, p]) => escape(p)).join('|')})` }, to: {} },
  ],
  options: {
    tsConfig: { fileName: 'tsconfig.json' },
    tsPreCompilationDeps: true,
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '\\.test\\.tsx?$|^src/test/' },
  },
};
