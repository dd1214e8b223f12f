import './app.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { applyPlatformClass } from './lib/platform.js';

applyPlatformClass();

const app = mount(App, { target: document.getElementById('app') });

export default app;
