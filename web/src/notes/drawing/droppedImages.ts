// Where images put into a drawing go: centred on the drop point, at most 480
// wide with the height in proportion, the n-th of one drop moved 24 × n down
// and to the right.
export const MAX_IMAGE_WIDTH = 480;
export const DROP_STEP = 24;

export interface PlacedImage {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Where the n-th image (from 0) of one drop goes, for its natural size and the drop point in scene coordinates. */
export function placeImage(natural: { width: number; height: number }, point: { x: number; y: number }, n: number): PlacedImage {
  const naturalWidth = natural.width > 0 ? natural.width : MAX_IMAGE_WIDTH;
  const naturalHeight = natural.height > 0 ? natural.height : naturalWidth;
  const width = Math.min(naturalWidth, MAX_IMAGE_WIDTH);
  const height = (naturalHeight * width) / naturalWidth;
  const offset = DROP_STEP * n;
  return { x: point.x - width / 2 + offset, y: point.y - height / 2 + offset, width, height };
}
