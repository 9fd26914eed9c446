// The Markdown benchmark page: the reply drawn by web/src/dev/markdownBench.tsx.

import { installMarkdownBench } from '../../web/src/dev/markdownBench';

installMarkdownBench();
