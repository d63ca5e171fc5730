import { createRoot } from 'react-dom/client';
import { PageRoot } from './app/app';
import './styles/style.css';

createRoot(document.getElementById('root')!).render(<PageRoot />);
