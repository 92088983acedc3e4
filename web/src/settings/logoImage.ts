// Shrinks an uploaded logo to at most 200 px on its longer side and re-encodes it as PNG.

export const MAX_LOGO_SIDE = 200;

export class LogoError extends Error {
  constructor(message: string, readonly title: string) {
    super(message);
  }
}

/** Keeps the aspect ratio; a square counts as "taller" and smaller images keep their size. */
export function scaledLogoSize(width: number, height: number): { width: number; height: number } {
  if (width > height && width > MAX_LOGO_SIDE) {
    return { width: MAX_LOGO_SIDE, height: Math.round((height * MAX_LOGO_SIDE) / width) };
  }
  if (height > MAX_LOGO_SIDE) {
    return { width: Math.round((width * MAX_LOGO_SIDE) / height), height: MAX_LOGO_SIDE };
  }
  return { width, height };
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new LogoError('Failed to read file.', 'Read Error'));
    reader.readAsDataURL(file);
  });
}

function loadImage(source: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new LogoError('Failed to load image file.', 'Invalid Image'));
    image.src = source;
  });
}

/** The file as a PNG data URL no larger than 200 px a side; failures are `LogoError`s. */
export async function optimiseLogo(file: Blob): Promise<string> {
  const image = await loadImage(await readAsDataUrl(file));
  const size = scaledLogoSize(image.width, image.height);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext('2d');
  if (!context) throw new LogoError('Could not process image.', 'Process Error');
  context.drawImage(image, 0, 0, size.width, size.height);
  return canvas.toDataURL('image/png');
}
