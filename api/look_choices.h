/* The pop-ups' choices as LookInfo's fields hold them: counted from 1, in the order of the
   effect's lists of choices ("Type1|Type2", ...). The look picks its steps by these names and
   the parameter table takes its counts and defaults from them. */
#ifndef TRELLION_API_LOOK_CHOICES_H
#define TRELLION_API_LOOK_CHOICES_H

/* colorType */
enum { kColorType1 = 1, kColorType2, kColorTypeCount = kColorType2 };

/* xProcessType: five cross-process curves, then the three that also finish the picture
   (E6C41, BW) or tone it first (Vintage). */
enum {
    kXProcessType1 = 1,
    kXProcessType2,
    kXProcessType3,
    kXProcessType4,
    kXProcessType5,
    kXProcessE6C41,
    kXProcessBW,
    kXProcessVintage,
    kXProcessTypeCount = kXProcessVintage
};

/* lensType */
enum { kLensNormal = 1, kLensZuiko, kLensExpiredFilm, kLensWarm, kLensTypeCount = kLensWarm };

#endif
