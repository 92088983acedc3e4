/*
 * Shrinks a chosen photo before it is stored or sent: scaled so its longer side is at most
 * `maxSide`, encoded as JPEG, and encoded once more at a lower quality when still too long.
 * Without a 2D drawing context the file's own data URL is used unchanged.
 */
export interface CompressionLimits {
  maxSide: number;
  quality: number;
  retryQuality: number;
  /** Data URLs longer than this many characters are encoded again at `retryQuality`. */
  retryAbove: number;
  readFailure: string;
  decodeFailure: string;
}

/** Dish pictures of the menu editor. */
export const DISH_PICTURE_LIMITS: CompressionLimits = {
  maxSide: 600,
  quality: 0.8,
  retryQuality: 0.6,
  retryAbove: 200_000,
  readFailure: 'Failed to read file.',
  decodeFailure: 'Failed to load image file.',
};

/** Menu card photos sent to the AI scanner. */
export const MENU_PHOTO_LIMITS: CompressionLimits = {
  maxSide: 1000,
  quality: 0.8,
  retryQuality: 0.7,
  retryAbove: 500_000,
  readFailure: 'Failed to read menu file.',
  decodeFailure: 'Failed to load menu image.',
};

export const isImageFile = (file: File) => file.type.startsWith('image/');

/** The drawn size: the longer side brought down to `maxSide` (a square counts its height). */
export function scaledSize(width: number, height: number, maxSide: number): { width: number; height: number } {
  if (width > height) {
    if (width <= maxSide) return { width, height };
    return { width: maxSide, height: Math.round((height * maxSide) / width) };
  }
  if (height <= maxSide) return { width, height };
  return { width: Math.round((width * maxSide) / height), height: maxSide };
}

export function readAsDataUrl(file: File, failure: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(new Error(failure));
    reader.readAsDataURL(file);
  });
}

export function decode(source: string, failure: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(failure));
    image.src = source;
  });
}

export async function compressImage(file: File, limits: CompressionLimits): Promise<string> {
  const source = await readAsDataUrl(file, limits.readFailure);
  const image = await decode(source, limits.decodeFailure);
  const { width, height } = scaledSize(image.naturalWidth || image.width, image.naturalHeight || image.height, limits.maxSide);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) return source;
  context.drawImage(image, 0, 0, width, height);
  const first = canvas.toDataURL('image/jpeg', limits.quality);
  return first.length > limits.retryAbove ? canvas.toDataURL('image/jpeg', limits.retryQuality) : first;
}
