/*
 * Stand-in for the system print spooler: a private CUPS scheduler with its own folders on its own
 * loopback port, holding two queues: "tamrix-raw", which writes every job unchanged to a file, and
 * "tamrix-offline", stopped and refusing jobs, on a USB device. Aim the program at it with
 * CUPS_SERVER=<server>.
 *
 * Use from a test:
 *   const cups = await startPrivateCupsd();   // {why} alone when cupsd cannot run here
 *   ... cups.server, cups.output(), cups.printed(), cups.log() ...
 *   await cups.stop();
 */
import { spawn, spawnSync } from 'node:child_process';
import { accessSync, chmodSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const CUPSD = '/usr/sbin/cupsd';
export const RAW_QUEUE = 'tamrix-raw';
export const OFFLINE_QUEUE = 'tamrix-offline';

// CUPS runs no filter for a queue without a driver, and with a file device that means nothing is
// written; this driver's one filter passes the job through unchanged.
const PASS_THROUGH_PPD = `*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TAMRIX.PPD"
*Manufacturer: "Tamrix"
*Product: "(Tamrix Test)"
*ModelName: "Tamrix Test"
*ShortNickName: "Tamrix Test"
*NickName: "Tamrix Test"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/vnd.cups-raw 0 gziptoany"
*OpenUI *PageSize: PickOne
*DefaultPageSize: X80
*PageSize X80/80mm: ""
*CloseUI: *PageSize
*DefaultImageableArea: X80
*ImageableArea X80: "0 0 226 800"
*DefaultPaperDimension: X80
*PaperDimension X80: "226 800"
`;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Starts the scheduler and waits until it lists both queues; only {why} when it cannot. */
export async function startPrivateCupsd() {
  try {
    accessSync(CUPSD, constants.X_OK);
  } catch {
    return { why: 'cupsd is not installed (scripts/bootstrap installs the cups packages)' };
  }
  const root = mkdtempSync(join(tmpdir(), 'tamrix-cupsd-'));
  // The job filters run as the spooler's own user when cupsd runs as root: they must reach the spool.
  chmodSync(root, 0o755);
  for (const dir of ['conf/ppd', 'cache', 'state', 'log', 'spool/tmp', 'out']) mkdirSync(join(root, dir), { recursive: true });
  const port = await freePort();
  const conf = join(root, 'conf');
  const output = join(root, 'out', 'job.bin');
  writeFileSync(
    join(conf, 'cups-files.conf'),
    [
      `ServerRoot ${conf}`,
      `CacheDir ${join(root, 'cache')}`,
      `StateDir ${join(root, 'state')}`,
      `ErrorLog ${join(root, 'log/error_log')}`,
      `AccessLog ${join(root, 'log/access_log')}`,
      `PageLog ${join(root, 'log/page_log')}`,
      `RequestRoot ${join(root, 'spool')}`,
      `TempDir ${join(root, 'spool/tmp')}`,
      `Printcap ${join(root, 'state/printcap')}`,
      'DataDir /usr/share/cups',
      'ServerBin /usr/lib/cups',
      'FileDevice Yes',
      '',
    ].join('\n'),
  );
  writeFileSync(
    join(conf, 'cupsd.conf'),
    `Listen 127.0.0.1:${port}\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n` +
      '<Location />\n  Order allow,deny\n  Allow all\n</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n',
  );
  writeFileSync(
    join(conf, 'printers.conf'),
    `<DefaultPrinter ${RAW_QUEUE}>\nState Idle\nAccepting Yes\nDeviceURI file:${output}\nType 4\n</DefaultPrinter>\n` +
      `<Printer ${OFFLINE_QUEUE}>\nState Stopped\nAccepting No\nDeviceURI usb://Tamrix/Offline?serial=1\nType 4\n</Printer>\n`,
  );
  writeFileSync(join(conf, 'ppd', `${RAW_QUEUE}.ppd`), PASS_THROUGH_PPD);

  const child = spawn(CUPSD, ['-f', '-c', join(conf, 'cupsd.conf'), '-s', join(conf, 'cups-files.conf')], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stdout.on('data', (chunk) => (log += chunk));
  child.stderr.on('data', (chunk) => (log += chunk));
  let exited = false;
  const ended = new Promise((resolve) => child.on('exit', () => resolve((exited = true))));
  const server = `127.0.0.1:${port}`;

  const stop = async () => {
    if (!exited) {
      child.kill('SIGTERM');
      await Promise.race([ended, sleep(5000)]);
      if (!exited) child.kill('SIGKILL');
    }
    rmSync(root, { recursive: true, force: true });
  };

  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (exited) {
      await stop();
      return { why: `cupsd stopped at once as this user: ${log.slice(-1500)}` };
    }
    const listing = spawnSync('lpstat', ['-h', server, '-p'], { encoding: 'utf8' });
    if (listing.status === 0 && listing.stdout.includes(RAW_QUEUE) && listing.stdout.includes(OFFLINE_QUEUE)) {
      return {
        server,
        /** The file the raw queue writes its jobs to. */
        output: () => output,
        /** What the raw queue has written so far, as Latin-1 text ('' before the first job). */
        printed() {
          try {
            return readFileSync(output).toString('latin1');
          } catch {
            return '';
          }
        },
        /** The scheduler's own output and its error log, for a failing test to show. */
        log() {
          let errors = '';
          try {
            errors = readFileSync(join(root, 'log/error_log'), 'utf8');
          } catch {
            errors = '(no error_log)';
          }
          return `cupsd ${exited ? 'has exited' : 'is running'}; output: ${log.slice(-1000) || '(none)'}\nerror_log: ${errors.slice(-3000)}`;
        },
        stop,
      };
    }
    await sleep(100);
  }
  await stop();
  return { why: `cupsd did not list its queues within 20 s: ${log.slice(-1500)}` };
}
