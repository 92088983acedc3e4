// The advisor screen over a stubbed snapshot loader and chat: the opening messages, asking with
// its limit and options, Enter and Shift+Enter, failures as alerts, "Sync DB" and reply rendering.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAlertStore } from '../shell/kit/alertStore';
import type { AdvisorSnapshot } from './advisorContext';

const stubs = vi.hoisted(() => ({ load: vi.fn(), chat: vi.fn() }));

vi.mock('./advisorData', () => ({ loadAdvisorSnapshot: stubs.load }));
vi.mock('../menu/aiService', () => ({ aiService: { chat: stubs.chat } }));

import { AiAdvisorScreen } from './AiAdvisorScreen';

const snapshot: AdvisorSnapshot = {
  restaurantName: 'Spice Hub',
  now: new Date(2027, 4, 10, 13, 0),
  todaySales: 840,
  todayOrders: 2,
  sales: null,
  profitLoss: null,
  foodCost: null,
  items: null,
  purchases: { count: 0, total: 0, received: 0, pending: 0 },
  occupiedTables: 0,
  totalTables: 0,
  menuItemCount: 0,
  inventoryItemCount: 0,
  lowStock: [],
  customerCount: 4,
  feedback: [],
  supplierCount: 0,
};

const input = () => screen.getByPlaceholderText('Ask about sales, low-stock, or customer growth...') as HTMLTextAreaElement;
const alertShown = () => ({ title: useAlertStore.getState().title, message: useAlertStore.getState().message });

async function openAdvisor() {
  render(<AiAdvisorScreen />);
  await screen.findByTestId('advisor-welcome');
}

async function ask(text: string) {
  fireEvent.change(input(), { target: { value: text } });
  fireEvent.keyDown(input(), { key: 'Enter' });
}

beforeEach(() => {
  stubs.load.mockReset().mockResolvedValue(snapshot);
  stubs.chat.mockReset().mockResolvedValue('Sab theek hai.');
  useAlertStore.setState({ visible: false, title: '', message: '' });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('advisor conversation', () => {
  it('opens with the welcome card and the chips, and a chip only fills the input', async () => {
    await openAdvisor();
    expect(screen.getByText('4 Active CRM Members')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Give monthly profit summary' }));
    expect(input().value).toBe('Give monthly profit summary');
    expect(stubs.chat).not.toHaveBeenCalled();
  });

  it('sends the whole conversation, system message first, with the options, and refocuses the input', async () => {
    await openAdvisor();
    await ask('  How are today sales?  ');
    expect(await screen.findByText('Sab theek hai.')).toBeTruthy();
    const [messages, options] = stubs.chat.mock.calls[0];
    expect(messages.map((m: { role: string }) => m.role)).toEqual(['system', 'assistant', 'user']);
    expect(messages[0].content).toMatch(/^You are a strict, professional AI Chartered Accountant/);
    expect(messages[2]).toEqual({ role: 'user', content: 'How are today sales?' });
    expect(options).toEqual({ temperature: 0.35, max_tokens: 1024 });
    expect(input().value).toBe('');
    await waitFor(() => expect(document.activeElement).toBe(input()));
  });

  it('Shift+Enter does not send; an empty answer reads "No response from AI."', async () => {
    stubs.chat.mockResolvedValue('');
    await openAdvisor();
    fireEvent.change(input(), { target: { value: 'line one' } });
    fireEvent.keyDown(input(), { key: 'Enter', shiftKey: true });
    expect(stubs.chat).not.toHaveBeenCalled();
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(await screen.findByText('No response from AI.')).toBeTruthy();
  });

  it.each([
    ['2000 units with an emoji', `😀${'a'.repeat(1998)}`, true],
    ['2001 units with an emoji', `😀${'a'.repeat(1999)}`, false],
  ])('an input of %s is sent: %s', async (_label, text, sent) => {
    await openAdvisor();
    await ask(text);
    if (sent) {
      await waitFor(() => expect(stubs.chat).toHaveBeenCalledTimes(1));
    } else {
      expect(alertShown()).toEqual({ title: 'Input Too Long', message: 'Chat messages are limited to 2000 characters maximum.' });
      expect(input().value).toBe(text);
      expect(stubs.chat).not.toHaveBeenCalled();
    }
  });

  it('a refused chat shows "AI Error" and keeps the question', async () => {
    stubs.chat.mockRejectedValue(new Error('AI Chat Request Failed (502): upstream down'));
    await openAdvisor();
    await ask('Profit?');
    await waitFor(() => expect(alertShown()).toEqual({ title: 'AI Error', message: 'AI Chat Request Failed (502): upstream down' }));
    expect(screen.getByText('Profit?')).toBeTruthy();
  });

  it('renders bold pairs and list lines as elements, markup as text', async () => {
    stubs.chat.mockResolvedValue('**Sales** are up\n- item <b>one</b>\n• two');
    await openAdvisor();
    await ask('Sales?');
    const bold = await screen.findByText('Sales');
    expect(bold.tagName).toBe('STRONG');
    expect(screen.getByText('item <b>one</b>').tagName).toBe('LI');
    expect(screen.getByText('two').tagName).toBe('LI');
  });
});

describe('advisor "Sync DB"', () => {
  it('after questions leaves only the opening messages and says so', async () => {
    await openAdvisor();
    await ask('First question');
    await screen.findByText('Sab theek hai.');
    fireEvent.click(screen.getByRole('button', { name: 'Sync DB' }));
    await waitFor(() => expect(alertShown().title).toBe('DB Synced!'));
    expect(screen.queryByText('First question')).toBeNull();
    expect(screen.queryByText('Sab theek hai.')).toBeNull();
    expect(screen.getByTestId('advisor-welcome')).toBeTruthy();
  });

  it('a failed read keeps the conversation and shows "Error Syncing DB"', async () => {
    await openAdvisor();
    await ask('First question');
    await screen.findByText('Sab theek hai.');
    stubs.load.mockRejectedValueOnce(new Error('db down'));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Sync DB' }));
    });
    await waitFor(() =>
      expect(alertShown()).toEqual({ title: 'Error Syncing DB', message: 'Failed to retrieve database statistics.' }),
    );
    expect(screen.getByText('First question')).toBeTruthy();
  });

  it('the panel opens and its refresh reloads and closes it', async () => {
    await openAdvisor();
    fireEvent.click(screen.getByRole('button', { name: 'AI Engine Info' }));
    expect(screen.getByText('Restaurant Financial CA')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Refresh Restaurant Metrics' }));
    expect(screen.queryByText('Restaurant Financial CA')).toBeNull();
    await waitFor(() => expect(alertShown().title).toBe('DB Synced!'));
    expect(stubs.load).toHaveBeenCalledTimes(2);
  });
});
