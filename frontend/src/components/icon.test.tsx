import { render } from '@testing-library/react';
import { FontAwesomeIcon } from '@fortawesome/react-fontawesome';
import { faFilePen, faKey, faParagraph } from '@fortawesome/free-solid-svg-icons';
import { expect, test } from 'vitest';
import { icon_node, icon_of } from './icon';

// First: the style sheet goes in with the first icon drawn, and no icon has been drawn before.
test('the icon set adds its style sheet', () => {
  render(icon_of(faKey));
  expect(document.head.innerHTML).toContain('.svg-inline--fa');
});

test.each([
  ['plain', faKey, undefined],
  ['with classes', faParagraph, 'show'],
  ['two classes', faFilePen, 'a b'],
])('draws the same markup as the icon set (%s), shared and repeated', (_case, icon, className) => {
  const ours = render(
    <p>
      {icon_of(icon, className)}
      {icon_of(icon, className)}
    </p>,
  ).container.innerHTML;
  const theirs = render(
    <p>
      <FontAwesomeIcon icon={icon} className={className} />
      <FontAwesomeIcon icon={icon} className={className} />
    </p>,
  ).container.innerHTML;
  expect(ours).toBe(theirs);
  expect(ours).toContain('fa-' + icon.iconName);
});

test.each([
  ['plain', faKey, undefined],
  ['with classes', faParagraph, 'show'],
  ['two classes', faFilePen, 'a b'],
])('draws the same markup as an element of its own (%s), a fresh copy each time', (_case, icon, className) => {
  const theirs = render(<p>{icon_of(icon, className)}</p>).container.firstElementChild!.innerHTML;
  const node = icon_node(icon, className);
  expect(node!.outerHTML).toBe(theirs);
  expect(icon_node(icon, className)).not.toBe(node);
});
