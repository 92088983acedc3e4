// Starts this build's program, or another build of it (`bin`, e.g. BASELINE_BIN), so a bench can
// measure an older program beside this one in one run.
import { startProgram } from '../tests/e2e/support.mjs';

export async function startProgramBuild(bin) {
  if (!bin) return startProgram();
  const previous = process.env.TAMRIX_BIN;
  process.env.TAMRIX_BIN = bin;
  try {
    return await startProgram();
  } finally {
    if (previous === undefined) delete process.env.TAMRIX_BIN;
    else process.env.TAMRIX_BIN = previous;
  }
}
