import { useState } from 'react';

// Whether the component has been drawn with `shown` true at any time since it was built.
export function useEverShown(shown: boolean): boolean {
  const [ever_shown, set_ever_shown] = useState(shown);
  if (shown && !ever_shown) set_ever_shown(true);
  return ever_shown || shown;
}
