import { useState } from 'react';
import { VettedText } from '../lib/vetted_text';

// The text an input shows and its vetting queue, kept while the view lives.
export function useVettedText(vet: (text: string) => Promise<boolean>): [string, VettedText] {
  const [shown, set_shown] = useState('');
  const [vetted] = useState(() => new VettedText(vet, set_shown));
  return [shown, vetted];
}
