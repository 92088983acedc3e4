// Preparing a 12-megapixel invoice photo in Chromium before it is sent to the AI reader: the time
// from the chosen file to the Base64 text (read, decode, draw at 1400 px, JPEG 0.82), as the median
// of several runs, and the size of what is sent. Needs no program: the preparation runs in a page.
// Usage: node bench/invoice_scan.mjs
import { bundlePageModules, launchBrowser } from '../tests/e2e/support.mjs';

const RUNS = 7;

const { script } = await bundlePageModules('TamrixInvoiceScan', { prepareInvoiceImage: 'src/inventory/invoiceScan.ts' });
const browser = await launchBrowser({ motion: 'full' });
try {
  const page = await browser.context.newPage();
  await page.setContent('<!doctype html><title>invoice scan bench</title>');
  await page.addScriptTag({ content: script });
  const result = await page.evaluate(async (runs) => {
    // A 4000 x 3000 photo: a paper-like gradient with sensor noise and text lines, as a camera JPEG.
    const canvas = document.createElement('canvas');
    canvas.width = 4000;
    canvas.height = 3000;
    const context = canvas.getContext('2d');
    const gradient = context.createLinearGradient(0, 0, 4000, 3000);
    gradient.addColorStop(0, '#f4efe4');
    gradient.addColorStop(1, '#cfc6b4');
    context.fillStyle = gradient;
    context.fillRect(0, 0, 4000, 3000);
    const noise = context.getImageData(0, 0, 4000, 3000);
    for (let i = 0; i < noise.data.length; i += 4) {
      const grain = ((i * 2654435761) >>> 27) - 16;
      noise.data[i] += grain;
      noise.data[i + 1] += grain;
      noise.data[i + 2] += grain;
    }
    context.putImageData(noise, 0, 0);
    context.fillStyle = '#1d1d1d';
    context.font = '64px serif';
    for (let line = 0; line < 40; line += 1) context.fillText(`Item ${line}   ${line + 1} kg   ₹${(line + 1) * 37}.00`, 200, 150 + line * 70);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.92));
    const file = new File([blob], 'invoice.jpg', { type: 'image/jpeg' });
    const { prepareInvoiceImage } = window.TamrixInvoiceScan;
    const times = [];
    let sent = '';
    for (let run = 0; run < runs; run += 1) {
      const start = performance.now();
      sent = await prepareInvoiceImage(file);
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(times.length / 2)], fileBytes: file.size, sentChars: sent.length };
  }, RUNS);
  console.log(`photo: 4000 x 3000 JPEG of ${(result.fileBytes / 1024).toFixed(0)} KB`);
  console.log(`preparation: median ${result.median.toFixed(1)} ms (n=${RUNS})`);
  console.log(`sent: ${result.sentChars} Base64 characters (${((result.sentChars * 3) / 4 / 1024).toFixed(0)} KB of JPEG at 1400 x 1050)`);
} finally {
  await browser.close();
}
