import { createElement, type ReactElement, type ReactNode } from 'react';
import { icon as render_icon, type AbstractElement, type IconDefinition } from '@fortawesome/fontawesome-svg-core';

// The same markup as FontAwesomeIcon, built once per icon and class list and then shared by every
// place that shows it, as a plain element with no component of its own. The fields view holds
// well over a thousand icons, and building each one anew through the icon set's renderer cost
// more than the rest of the cards together.

function camelize(name: string): string {
  const joined = name.replace(/[_-]+(.)?/g, (_, letter?: string) => (letter ? letter.toUpperCase() : ''));
  return joined.charAt(0).toLowerCase() + joined.slice(1);
}

function style_object(style: string): Record<string, string> {
  const result: Record<string, string> = {};
  for (const pair of style.split(';')) {
    const colon = pair.indexOf(':');
    if (colon <= 0) continue;
    const name = camelize(pair.slice(0, colon).trim());
    const value = pair.slice(colon + 1).trim();
    if (value) result[name.startsWith('webkit') ? name.charAt(0).toUpperCase() + name.slice(1) : name] = value;
  }
  return result;
}

function to_react(element: AbstractElement | string): ReactNode {
  if (typeof element === 'string') return element;
  const props: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(element.attributes ?? {})) {
    if (name === 'class') props.className = value;
    else if (name === 'style') props.style = style_object(String(value));
    else if (name.startsWith('aria-') || name.startsWith('data-')) props[name.toLowerCase()] = value;
    else props[camelize(name)] = value;
  }
  return createElement(element.tag, props, ...(element.children ?? []).map(to_react));
}

const SVG_NAMESPACE = 'http://www.w3.org/2000/svg';

// The icon set draws SVG only; attributes keep the icon set's names, which are the ones React
// writes for the props above.
function to_dom(element: AbstractElement | string): Node {
  if (typeof element === 'string') return document.createTextNode(element);
  const node = document.createElementNS(SVG_NAMESPACE, element.tag);
  for (const [name, value] of Object.entries(element.attributes ?? {})) {
    if (name === 'style') Object.assign(node.style, style_object(String(value)));
    else node.setAttribute(name, String(value));
  }
  for (const child of element.children ?? []) node.append(to_dom(child));
  return node;
}

const built = new Map<IconDefinition, Map<string, ReactElement | null>>();
const built_nodes = new Map<IconDefinition, Map<string, Element | null>>();

function abstract_of(definition: IconDefinition, class_name: string): AbstractElement | undefined {
  return render_icon(definition, class_name ? { classes: class_name.split(' ') } : {})?.abstract[0];
}

export function icon_of(definition: IconDefinition, class_name = ''): ReactElement | null {
  let by_class = built.get(definition);
  if (!by_class) built.set(definition, (by_class = new Map()));
  let element = by_class.get(class_name);
  if (element === undefined) {
    const abstract = abstract_of(definition, class_name);
    element = abstract ? (to_react(abstract) as ReactElement) : null;
    by_class.set(class_name, element);
  }
  return element;
}

// The same markup as icon_of, as an element of its own (a fresh copy on each call) for a list that
// draws its entries without React.
export function icon_node(definition: IconDefinition, class_name = ''): Element | null {
  let by_class = built_nodes.get(definition);
  if (!by_class) built_nodes.set(definition, (by_class = new Map()));
  let node = by_class.get(class_name);
  if (node === undefined) {
    const abstract = abstract_of(definition, class_name);
    node = abstract ? (to_dom(abstract) as Element) : null;
    by_class.set(class_name, node);
  }
  return node ? (node.cloneNode(true) as Element) : null;
}
