/*
 * The sync node's AI endpoints. Each answers the JSON the test scripted for it, and keeps what it
 * was sent in the request log like every route:
 *   POST /api/ai/chat, /api/ai/invoice-scan, /api/ai/menu-scan
 *   POST /__control/ai {chat?, invoiceScan?, menuScan?}   the answer body of each (an object, or
 *                                                         a text to answer something not JSON)
 * Failed statuses and delays come from /__control/fault.
 */

const DEFAULT_ANSWERS = {
  chat: { success: true, reply: 'Namaste!' },
  invoiceScan: { success: true, items: [] },
  menuScan: { success: true, categories: [] },
};

export function createState() {
  return { ai: { answers: { ...DEFAULT_ANSWERS } } };
}

const answerWith = (kind) => ({ model }) => ({ body: model.ai.answers[kind] });

export const routes = [
  {
    method: 'POST',
    path: '/__control/ai',
    handle: ({ body, model }) => {
      if (body === null || typeof body !== 'object') return { status: 400, body: { error: 'an AI script is an object' } };
      for (const kind of Object.keys(DEFAULT_ANSWERS)) {
        if (kind in body) model.ai.answers[kind] = body[kind];
      }
      return { body: { ok: true } };
    },
  },
  { method: 'POST', path: '/api/ai/chat', handle: answerWith('chat') },
  { method: 'POST', path: '/api/ai/invoice-scan', handle: answerWith('invoiceScan') },
  { method: 'POST', path: '/api/ai/menu-scan', handle: answerWith('menuScan') },
];
