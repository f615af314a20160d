// Puts the review of waiting changes into the page screen's slots; loaded
// with the page screen.
import { pageSlots } from '../page/pageSlots';
import { ReviewBar, ReviewBody } from './PageReview';

pageSlots.ReviewBar = ReviewBar;
pageSlots.ReviewBody = ReviewBody;
