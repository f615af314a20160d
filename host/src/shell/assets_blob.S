/* The compressed front end, linked in as one blob. */
    .section .rodata.zemro_assets, "a"
    .balign 16
    .global zemro_assets_begin
    .global zemro_assets_end
zemro_assets_begin:
    .incbin ZEMRO_ASSET_BLOB
zemro_assets_end:
    .byte 0
    .section .note.GNU-stack, "", @progbits
