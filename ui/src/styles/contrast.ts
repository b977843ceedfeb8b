/**
 * The WCAG 2.1 contrast ratio of two colours, each given as its red, green
 * and blue channels (0 to 255); 1 for the same colour up to 21 for black on
 * white. Read by the checks of the themes' colours and of the colours a page
 * shows.
 */
export function contrastRatio(a: readonly number[], b: readonly number[]): number {
  const luminance = (colour: readonly number[]) => {
    const [r = 0, g = 0, b = 0] = colour.map((channel) => {
      const c = channel / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (high + 0.05) / (low + 0.05);
}
