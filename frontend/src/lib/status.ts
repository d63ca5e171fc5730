// The page's one status region: short, polite announcements for a screen reader (copied, generated,
// how many sections a search found, which view is shown). It is drawn by the page root and never
// seen.
export const STATUS_ID = 'status';

export function announce(text: string): void {
  const region = document.getElementById(STATUS_ID);
  if (!region) return;
  // The same words again are still a change, and so are read again.
  region.textContent = region.textContent === text ? text + '\u00a0' : text;
}
